/*
 * Picks 7bit, quoted-printable or base64 for new content. AsciiScan counts ASCII and non-ASCII
 * bytes and notes any line over 998 bytes. It can be fed in pieces, since counts and the current
 * line length carry over between calls. The buffer, string and stream overloads each build a scan
 * and then apply the same decision function.
 */
#include "mime/transfer_encoding_choice.h"

#include <array>

#include "base/failures.h"
#include "mime/mime_charset.h"

namespace mailunwrap {

namespace {

// 1 for the bytes counted as non-ASCII.
constexpr std::array<std::uint8_t, 256> kNonAscii = [] {
    std::array<std::uint8_t, 256> t{};
    for (std::size_t b = 0; b < t.size(); ++b)
        t[b] = (b >= 0x7f || (b < 0x20 && b != '\r' && b != '\n' && b != '\t')) ? 1 : 0;
    return t;
}();

// Whether named text that would go quoted-printable must go base64 instead
// because of its charset.
bool charsetForcesBase64(const std::optional<std::string>& charset) {
    if (!charset) return false;
    if (!isLegalCharsetName(*charset)) return true;
    return charsetCrLfEncoding(*charset) == CrLfEncoding::Other;
}

}  // namespace

void AsciiScan::feed(const std::uint8_t* p, std::size_t n) {
    std::uint64_t nonAscii = 0;
    std::size_t line = lineLength_;
    bool longLine = longLine_;
    std::size_t i = 0;
    for (; i < n; ++i) {
        const std::uint8_t b = p[i];
        if (b == '\r' || b == '\n') {
            line = 0;
        } else if (++line > kMaxLineLength) {
            longLine = true;
        }
        if (kNonAscii[b]) {
            ++nonAscii;
            if (stopAtNonAscii_) {
                // The stopping byte is counted in i, so ascii_ += i - nonAscii stays correct.
                ++i;
                break;
            }
        }
    }
    nonAscii_ += nonAscii;
    ascii_ += i - nonAscii;
    lineLength_ = line;
    longLine_ = longLine;
}

std::string chooseTransferEncoding(const TransferEncodingInput& input, const AsciiScan& scan) {
    const std::uint64_t nonAscii = scan.nonAsciiCount();
    if (input.isText) {
        if (nonAscii == 0 && !scan.longLine()) return "7bit";
        // Example: 90 ASCII and 10 non-ASCII bytes give quoted-printable, while 10 and 10 give
        // base64 because a tie does not pass the strict comparison.
        if (nonAscii == 0 || scan.asciiCount() > nonAscii) {
            if (input.hasName && charsetForcesBase64(input.charset)) return "base64";
            return "quoted-printable";
        }
        return "base64";
    }
    if (nonAscii > 0) return "base64";
    if (!scan.longLine()) return "7bit";
    return input.hasName ? "quoted-printable" : "base64";
}

std::string chooseTransferEncoding(const TransferEncodingInput& input, const std::uint8_t* content, std::size_t size) {
    AsciiScan scan(!input.isText);
    scan.feed(content, size);
    return chooseTransferEncoding(input, scan);
}

std::string chooseTransferEncoding(const TransferEncodingInput& input, std::string_view content) {
    return chooseTransferEncoding(input, reinterpret_cast<const std::uint8_t*>(content.data()), content.size());
}

std::string chooseTransferEncoding(const TransferEncodingInput& input, InputStream* content) {
    AsciiScan scan(!input.isText);
    if (content == nullptr) {
        if (input.hasName) return "base64";
        return chooseTransferEncoding(input, scan);
    }
    std::array<std::uint8_t, 8192> buf;
    try {
        // For non-text, reading stops once a non-ASCII byte is seen, because base64 is then
        // certain; text is read to its end.
        while (!scan.complete()) {
            std::size_t n = content->read(buf.data(), buf.size());
            if (n == 0) break;
            scan.feed(buf.data(), n);
        }
    } catch (const IOFailure&) {
        // Reported when the content is written; see the header.
    }
    return chooseTransferEncoding(input, scan);
}

}  // namespace mailunwrap
