#include "mime/base64_writer.h"

#include "base/base64_bulk.h"

namespace mailunwrap {

namespace {

// Encoded bytes are collected up to about this size before they go out.
constexpr std::size_t kBufferTarget = 65536;

}  // namespace

// Between two checks of the block at most one line is added.
Base64Writer::Base64Writer(OutputStream& out) : EncodingWriter(out, kBufferTarget, kLineChars + 2) {}

// A line of 76 characters ends with CR LF, padded or not.
void Base64Writer::endLineIfFull() {
    column_ += 4;
    if (column_ >= kLineChars) {
        block_[used_++] = '\r';
        block_[used_++] = '\n';
        column_ = 0;
    }
}

// Appends the four characters of one complete group, and CR LF when they
// complete a line.
void Base64Writer::emitGroup(const std::uint8_t* g) {
    base64::encodeGroups(g, 1, blockEnd());
    used_ += 4;
    endLineIfFull();
    drainIfFull();
}

// Appends one whole line (57 input bytes) started at column 0.
void Base64Writer::emitLine(const std::uint8_t* src) {
    std::uint8_t* d = blockEnd();
    base64::encodeGroups(src, kLineBytes / 3, d);
    d[kLineChars] = '\r';
    d[kLineChars + 1] = '\n';
    used_ += kLineChars + 2;
    drainIfFull();
}

void Base64Writer::write(const std::uint8_t* buf, std::size_t n) {
    const std::uint8_t* p = buf;
    const std::uint8_t* end = buf + n;
    // Complete a group begun by an earlier call.
    while (groupLen_ > 0 && p < end) {
        group_[groupLen_++] = *p++;
        if (groupLen_ == 3) {
            emitGroup(group_);
            groupLen_ = 0;
        }
    }
    // Finish a line begun earlier group by group.
    while (column_ != 0 && end - p >= 3) {
        emitGroup(p);
        p += 3;
    }
    // Whole lines straight from the caller's buffer.
    if (column_ == 0) {
        while (static_cast<std::size_t>(end - p) >= kLineBytes) {
            emitLine(p);
            p += kLineBytes;
        }
        while (end - p >= 3) {
            emitGroup(p);
            p += 3;
        }
    }
    // At most two bytes remain: the start of the next group.
    while (p < end) group_[groupLen_++] = *p++;
}

void Base64Writer::finish() {
    if (groupLen_ == 0) return;
    std::uint8_t g[3] = {group_[0], groupLen_ > 1 ? group_[1] : std::uint8_t{0}, 0};
    std::uint8_t* d = blockEnd();
    base64::encodeGroups(g, 1, d);
    d[3] = '=';
    if (groupLen_ == 1) d[2] = '=';
    used_ += 4;
    groupLen_ = 0;
    endLineIfFull();
}

}  // namespace mailunwrap
