#include "mime/base64_writer.h"

#include "base/base64_bulk.h"

namespace mailunwrap {

namespace {

// Encoded bytes are collected up to about this size before they go out.
constexpr std::size_t kBufferTarget = 65536;

}  // namespace

Base64Writer::Base64Writer(OutputStream& out) : out_(out) {
    buf_.reserve(kBufferTarget + kLineChars + 2);
}

// Appends the four characters of one complete group, and CR LF when they
// complete a line.
void Base64Writer::emitGroup(const std::uint8_t* g) {
    std::size_t at = buf_.size();
    buf_.resize(at + 4);
    base64::encodeGroups(g, 1, buf_.data() + at);
    column_ += 4;
    if (column_ >= kLineChars) {
        buf_.push_back('\r');
        buf_.push_back('\n');
        column_ = 0;
    }
}

// Appends one whole line (57 input bytes) started at column 0.
void Base64Writer::emitLine(const std::uint8_t* src) {
    std::size_t at = buf_.size();
    buf_.resize(at + kLineChars + 2);
    std::uint8_t* d = buf_.data() + at;
    base64::encodeGroups(src, kLineBytes / 3, d);
    d[kLineChars] = '\r';
    d[kLineChars + 1] = '\n';
}

void Base64Writer::drainBuffer() {
    if (!buf_.empty()) {
        out_.write(buf_.data(), buf_.size());
        buf_.clear();
    }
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
            if (buf_.size() >= kBufferTarget) drainBuffer();
        }
        while (end - p >= 3) {
            emitGroup(p);
            p += 3;
        }
    }
    // At most two bytes remain: the start of the next group.
    while (p < end) group_[groupLen_++] = *p++;
    if (buf_.size() >= kBufferTarget) drainBuffer();
}

void Base64Writer::flush() {
    if (groupLen_ > 0) {
        std::uint8_t g[3] = {group_[0], groupLen_ > 1 ? group_[1] : std::uint8_t{0}, 0};
        std::size_t at = buf_.size();
        buf_.resize(at + 4);
        base64::encodeGroups(g, 1, buf_.data() + at);
        buf_[at + 3] = '=';
        if (groupLen_ == 1) buf_[at + 2] = '=';
        groupLen_ = 0;
        column_ += 4;
        // A line of 76 characters ends with CR LF, padded or not.
        if (column_ >= kLineChars) {
            buf_.push_back('\r');
            buf_.push_back('\n');
            column_ = 0;
        }
    }
    drainBuffer();
    out_.flush();
}

}  // namespace mailunwrap
