/*
 * Decodes uuencoded data one line at a time. decodeLine skips to the "begin" line and turns each
 * data line into at most 63 bytes in out_. read copies those bytes out and calls decodeLine again
 * when out_ is used up, running its loop through held_.read.
 */
#include "mime/uu_decoder.h"

#include "base/failures.h"

namespace mailunwrap {

namespace {

// Longest line prefix that matters: the length character and 84 encoded
// characters for 63 bytes.
constexpr std::size_t kLinePrefix = 128;

[[noreturn]] void malformed(const char* detail) { throw TransferDecodingFailure(std::string("UUDecoder: ") + detail); }

bool startsWith(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

// Characters are offsets from space masked to six bits, so a backquote (0x60) gives 0 just as a
// space does.
std::uint8_t sixBits(char c) { return static_cast<std::uint8_t>((static_cast<unsigned char>(c) - ' ') & 0x3F); }

}  // namespace

bool UUDecoderStream::decodeLine() {
    if (ended_) return false;
    if (!begun_) {
        for (;;) {
            if (!src_.readLinePrefix(line_, kLinePrefix)) malformed("Missing begin");
            if (startsWith(line_, "begin")) break;
        }
        begun_ = true;
    }
    for (;;) {
        if (!src_.readLinePrefix(line_, kLinePrefix)) malformed("Missing end");
        if (startsWith(line_, "end")) {
            ended_ = true;
            return false;
        }
        // Empty lines between data lines are skipped rather than taken as the end.
        if (!line_.empty()) break;
    }
    std::size_t count = sixBits(line_[0]);
    if (count == 0) {
        // The empty data line must be followed by "end".
        if (!src_.readLinePrefix(line_, kLinePrefix) || !startsWith(line_, "end")) malformed("Missing end");
        ended_ = true;
        return false;
    }
    // Example: count 45 needs (180 + 2) / 3 = 60 characters after the length character, and count
    // 1 needs 2.
    std::size_t needed = (count * 4 + 2) / 3;
    if (line_.size() - 1 < needed) malformed("Short buffer error");
    outLen_ = 0;
    outPos_ = 0;
    for (std::size_t i = 1; outLen_ < count; i += 4) {
        std::uint8_t a = sixBits(line_[i]);
        std::uint8_t b = sixBits(line_[i + 1]);
        // Characters past the line's end read as 0, so a line holding only the needed minimum
        // still decodes its full count.
        std::uint8_t c = i + 2 < line_.size() ? sixBits(line_[i + 2]) : 0;
        std::uint8_t d = i + 3 < line_.size() ? sixBits(line_[i + 3]) : 0;
        out_[outLen_++] = static_cast<std::uint8_t>((a << 2) | (b >> 4));
        if (outLen_ < count) out_[outLen_++] = static_cast<std::uint8_t>((b << 4) | (c >> 2));
        if (outLen_ < count) out_[outLen_++] = static_cast<std::uint8_t>((c << 6) | d);
    }
    return true;
}

std::size_t UUDecoderStream::read(std::uint8_t* buf, std::size_t n) {
    return held_.read([&](std::size_t& done) {
        while (done < n) {
            if (outPos_ == outLen_ && !decodeLine()) break;
            while (outPos_ < outLen_ && done < n) buf[done++] = out_[outPos_++];
        }
    });
}

}  // namespace mailunwrap
