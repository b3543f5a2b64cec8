#include "mime/qp_writer.h"

namespace mailunwrap {

namespace {

constexpr std::size_t kBufferTarget = 32768;
// One byte adds at most: soft break (3), escaped space (3), escape (3).
constexpr std::size_t kMaxPerByte = 9;
// Characters before the soft-break "=" on a line.
constexpr std::size_t kTextChars = QPWriter::kMaxLineChars - 1;
constexpr std::uint8_t kHex[] = {'0', '1', '2', '3', '4', '5', '6', '7', '8', '9', 'A', 'B', 'C', 'D', 'E', 'F'};

// A soft line break at d when `width` more characters would not fit on the
// line.
inline void breakIfPast(std::uint8_t*& d, std::size_t& column, std::size_t width) {
    if (column + width > kTextChars) {
        *d++ = '=';
        *d++ = '\r';
        *d++ = '\n';
        column = 0;
    }
}

inline void putLiteral(std::uint8_t*& d, std::size_t& column, std::uint8_t c) {
    breakIfPast(d, column, 1);
    *d++ = c;
    column += 1;
}

inline void putEscape(std::uint8_t*& d, std::size_t& column, std::uint8_t c) {
    breakIfPast(d, column, 3);
    *d++ = '=';
    *d++ = kHex[c >> 4];
    *d++ = kHex[c & 0x0f];
    column += 3;
}

}  // namespace

QPWriter::QPWriter(OutputStream& out) : EncodingWriter(out, kBufferTarget, kMaxPerByte) {}

void QPWriter::write(const std::uint8_t* buf, std::size_t n) {
    std::uint8_t* d = blockEnd();
    std::uint8_t* const limit = block_.data() + blockSize_;
    std::size_t column = column_;
    bool pendingSpace = pendingSpace_;
    bool lastWasCR = lastWasCR_;

    for (std::size_t i = 0; i < n; ++i) {
        const std::uint8_t c = buf[i];
        const bool lineBreak = c == '\r' || c == '\n';
        if (pendingSpace) {
            if (lineBreak) putEscape(d, column, ' ');
            else putLiteral(d, column, ' ');
            pendingSpace = false;
        }
        if (c == '\r') {
            *d++ = '\r';
            *d++ = '\n';
            column = 0;
            lastWasCR = true;
        } else if (c == '\n') {
            if (!lastWasCR) {
                *d++ = '\r';
                *d++ = '\n';
                column = 0;
            }
            lastWasCR = false;
        } else {
            lastWasCR = false;
            if (c == ' ') pendingSpace = true;
            else if (c >= 0x21 && c <= 0x7e && c != '=') putLiteral(d, column, c);
            else putEscape(d, column, c);
        }
        if (d >= limit) {
            used_ = static_cast<std::size_t>(d - block_.data());
            drain();
            d = block_.data();
        }
    }
    used_ = static_cast<std::size_t>(d - block_.data());
    column_ = column;
    pendingSpace_ = pendingSpace;
    lastWasCR_ = lastWasCR;
}

void QPWriter::finish() {
    if (!pendingSpace_) return;
    // The space ends the content so far: it must not end a line as it is.
    std::uint8_t* d = blockEnd();
    putEscape(d, column_, ' ');
    used_ = static_cast<std::size_t>(d - block_.data());
    pendingSpace_ = false;
}

}  // namespace mailunwrap
