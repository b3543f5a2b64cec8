// Choice of the Content-Transfer-Encoding for new content from its media
// type and its bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/streams.h"

namespace mailunwrap {

struct TransferEncodingInput {
    // The primary type is "text" (compared ignoring case).
    bool isText = false;
    // The "charset" parameter of the content type, when it has one.
    std::optional<std::string> charset;
    // The content's data source has a name; the empty name counts.
    bool hasName = false;
};

// Tallies content bytes as they pass. A byte is non-ASCII when it is 0x7F or
// above, or below 0x20 and none of CR, LF, TAB; a line is a maximal run of
// bytes other than CR and LF and is long past 998 bytes.
class AsciiScan {
public:
    static constexpr std::size_t kMaxLineLength = 998;

    // stopAtNonAscii: the scan is complete at the first non-ASCII byte.
    explicit AsciiScan(bool stopAtNonAscii) : stopAtNonAscii_(stopAtNonAscii) {}
    void feed(const std::uint8_t* p, std::size_t n);
    // True once the outcome can no longer change.
    bool complete() const { return stopAtNonAscii_ && nonAscii_ > 0; }
    std::uint64_t asciiCount() const { return ascii_; }
    std::uint64_t nonAsciiCount() const { return nonAscii_; }
    bool longLine() const { return longLine_; }

private:
    bool stopAtNonAscii_;
    std::uint64_t ascii_ = 0;
    std::uint64_t nonAscii_ = 0;
    std::size_t lineLength_ = 0;
    bool longLine_ = false;
};

// The encoding ("7bit", "quoted-printable" or "base64") for content that
// has been scanned with AsciiScan(!input.isText).
//
// Text: all ASCII and no long line gives "7bit"; no non-ASCII byte but a
// long line, or more ASCII than non-ASCII bytes, "quoted-printable"; else
// "base64". For named content, text that would be quoted-printable becomes
// "base64" when its charset is not a legal name or is a set that does not
// write CR LF as 0D 0A (UTF-16, for one); a legal name the platform does not
// know keeps quoted-printable.
// Other types: any non-ASCII byte gives "base64"; otherwise no long line
// gives "7bit", and a long line "base64", or "quoted-printable" when named.
std::string chooseTransferEncoding(const TransferEncodingInput& input, const AsciiScan& scan);

// Scans `content` and chooses. For other types the scan stops at the first
// non-ASCII byte.
std::string chooseTransferEncoding(const TransferEncodingInput& input, const std::uint8_t* content, std::size_t size);
std::string chooseTransferEncoding(const TransferEncodingInput& input, std::string_view content);

// Reads `content` in blocks and chooses. `content` is null when the data
// source could not deliver its bytes: "base64" for named content, and for
// unnamed content the choice for empty content. An I/O failure while
// reading ends the scan and the choice is made from the bytes read so far:
// the same failure comes again when the content is read for writing, and is
// reported there.
std::string chooseTransferEncoding(const TransferEncodingInput& input, InputStream* content);

}  // namespace mailunwrap
