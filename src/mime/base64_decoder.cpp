#include "mime/base64_decoder.h"

#include <string>

#include "base/failures.h"

namespace mailunwrap {

namespace {

constexpr int kPad = 64;
constexpr int kSkip = -1;

int base64Value(int c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    if (c == '=') return kPad;
    return kSkip;
}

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
        int x = base64Value(c);
        if (x == kSkip) continue;
        if (x == kPad && got < 2) malformed("found '=' padding character at position " + std::to_string(got) + " of a group");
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
    std::size_t done = 0;
    while (done < n) {
        if (outPos_ == outLen_ && !decodeGroup()) break;
        while (outPos_ < outLen_ && done < n) buf[done++] = out_[outPos_++];
    }
    return done;
}

}  // namespace mailunwrap
