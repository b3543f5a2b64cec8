#include "mime/base64_decoder.h"

#include <string>

#include "base/base64_alphabet.h"
#include "base/base64_bulk.h"
#include "base/failures.h"

namespace mailunwrap {

namespace {

constexpr int kPad = base64::kPad;
const auto& kTable = base64::kAlphabet;

[[noreturn]] void malformed(const std::string& detail) {
    throw TransferDecodingFailure("BASE64Decoder: Error in encoded stream: " + detail);
}

}  // namespace

bool Base64DecoderStream::decodeGroup() {
    int v[4] = {0, 0, 0, 0};
    int got = 0;
    while (got < 4) {
        int c = src_.get();
        if (c < 0) {
            if (got == 0) return false;
            malformed("needed 4 valid base64 characters but only got " + std::to_string(got) + " before EOF");
        }
        int x = base64::valueOf(c);
        if (x == base64::kInvalid) continue;  // outside the alphabet: skipped
        if (x == kPad && got < 2)
            malformed("found '=' padding character at position " + std::to_string(got) + " of a group");
        if (x != kPad && got == 3 && v[2] == kPad) malformed("found a data character after '=' padding");
        v[got++] = x;
    }
    std::uint32_t bits = (static_cast<std::uint32_t>(v[0]) << 18) | (static_cast<std::uint32_t>(v[1]) << 12) |
                         (static_cast<std::uint32_t>(v[2] == kPad ? 0 : v[2]) << 6) |
                         static_cast<std::uint32_t>(v[3] == kPad ? 0 : v[3]);
    out_[0] = static_cast<std::uint8_t>(bits >> 16);
    out_[1] = static_cast<std::uint8_t>(bits >> 8);
    out_[2] = static_cast<std::uint8_t>(bits);
    outLen_ = v[2] == kPad ? 1 : v[3] == kPad ? 2 : 3;
    outPos_ = 0;
    return true;
}

std::size_t Base64DecoderStream::read(std::uint8_t* buf, std::size_t n) {
    return held_.read([&](std::size_t& done) {
        while (done < n) {
            while (outPos_ < outLen_ && done < n) buf[done++] = out_[outPos_++];
            if (done == n) break;
            // Whole groups of four alphabet characters straight from the
            // buffer; anything else (padding, skipped octets inside a group,
            // the end of the data) goes through decodeGroup.
            if (n - done >= 3) {
                std::size_t avail = src_.buffered(4);
                const std::uint8_t* p = src_.current();
                std::size_t i = 0;
                while (avail - i >= 4 && n - done >= 3) {
                    if (kTable.v[p[i]] == base64::kInvalid) {
                        ++i;  // skipped between groups, as decodeGroup would
                        continue;
                    }
                    const std::size_t k = base64::decodeGroups(p + i, avail - i, buf + done, n - done);
                    if (k == 0) break;
                    i += k;
                    done += k / 4 * 3;
                }
                src_.skip(i);
                if (i > 0) continue;
            }
            if (!decodeGroup()) break;
        }
    });
}

}  // namespace mailunwrap
