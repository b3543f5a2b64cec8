#include "mime/qp_writer.h"

namespace mailunwrap {

namespace {

constexpr std::size_t kBufferTarget = 32768;
// One byte adds at most: soft break (3), escaped space (3), escape (3).
constexpr std::size_t kMaxPerByte = 9;
// Characters before the soft-break "=" on a line.
constexpr std::size_t kTextChars = QPWriter::kMaxLineChars - 1;
constexpr std::uint8_t kHex[] = {'0', '1', '2', '3', '4', '5', '6', '7', '8', '9', 'A', 'B', 'C', 'D', 'E', 'F'};

}  // namespace

QPWriter::QPWriter(OutputStream& out) : out_(out), buf_(kBufferTarget + kMaxPerByte) {}

void QPWriter::drainBuffer() {
    if (used_ > 0) {
        out_.write(buf_.data(), used_);
        used_ = 0;
    }
}

void QPWriter::write(const std::uint8_t* buf, std::size_t n) {
    std::uint8_t* d = buf_.data() + used_;
    std::uint8_t* const limit = buf_.data() + kBufferTarget;
    std::size_t column = column_;
    bool pendingSpace = pendingSpace_;
    bool lastWasCR = lastWasCR_;

    auto literal = [&](std::uint8_t c) {
        if (column + 1 > kTextChars) {
            *d++ = '=';
            *d++ = '\r';
            *d++ = '\n';
            column = 0;
        }
        *d++ = c;
        column += 1;
    };
    auto escape = [&](std::uint8_t c) {
        if (column + 3 > kTextChars) {
            *d++ = '=';
            *d++ = '\r';
            *d++ = '\n';
            column = 0;
        }
        *d++ = '=';
        *d++ = kHex[c >> 4];
        *d++ = kHex[c & 0x0f];
        column += 3;
    };

    for (std::size_t i = 0; i < n; ++i) {
        const std::uint8_t c = buf[i];
        const bool lineBreak = c == '\r' || c == '\n';
        if (pendingSpace) {
            if (lineBreak) escape(' ');
            else literal(' ');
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
            else if (c >= 0x21 && c <= 0x7e && c != '=') literal(c);
            else escape(c);
        }
        if (d >= limit) {
            used_ = static_cast<std::size_t>(d - buf_.data());
            drainBuffer();
            d = buf_.data();
        }
    }
    used_ = static_cast<std::size_t>(d - buf_.data());
    column_ = column;
    pendingSpace_ = pendingSpace;
    lastWasCR_ = lastWasCR;
}

void QPWriter::flush() {
    if (pendingSpace_) {
        // The space ends the content so far: it must not end a line as it is.
        if (column_ + 3 > kTextChars) {
            buf_[used_++] = '=';
            buf_[used_++] = '\r';
            buf_[used_++] = '\n';
            column_ = 0;
        }
        buf_[used_++] = '=';
        buf_[used_++] = '2';
        buf_[used_++] = '0';
        column_ += 3;
        pendingSpace_ = false;
    }
    drainBuffer();
    out_.flush();
}

}  // namespace mailunwrap
