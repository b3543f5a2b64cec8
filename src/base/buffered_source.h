// Byte-at-a-time access with a little look-ahead over a pull stream, for
// the transfer decoders and the armor decoder.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "base/streams.h"

namespace mailunwrap {

class BufferedSource {
public:
    explicit BufferedSource(std::unique_ptr<InputStream> in) : in_(std::move(in)), buf_(kBlock) {}

    // Next byte, or -1 at the end of the data.
    int get() {
        if (pos_ == len_ && !fill(1)) return -1;
        return buf_[pos_++];
    }
    // The byte k places ahead (k < 4) without taking it, or -1.
    int peek(std::size_t k = 0) {
        if (len_ - pos_ <= k && !fill(k + 1)) return -1;
        return buf_[pos_ + k];
    }
    void skip(std::size_t k) { pos_ += k; }
    // The bytes buffered now, after making at least `want` available when
    // the data has that many.
    std::size_t buffered(std::size_t want) {
        if (len_ - pos_ < want) fill(want);
        return len_ - pos_;
    }
    const std::uint8_t* current() const { return buf_.data() + pos_; }

    // Reads one line, keeping at most max bytes of it (the rest is skipped);
    // lines end at LF, CR LF or a lone CR. False at the end of the data when
    // no byte was left.
    bool readLinePrefix(std::string& line, std::size_t max) {
        line.clear();
        int c = get();
        if (c < 0) return false;
        while (c >= 0 && c != '\r' && c != '\n') {
            if (line.size() < max) line.push_back(static_cast<char>(c));
            c = get();
        }
        if (c == '\r' && peek() == '\n') skip(1);
        return true;
    }

private:
    static constexpr std::size_t kBlock = 8192;
    // Ensures at least want bytes are buffered, unless the data ends.
    bool fill(std::size_t want) {
        if (pos_ != 0) {
            std::memmove(buf_.data(), buf_.data() + pos_, len_ - pos_);
            len_ -= pos_;
            pos_ = 0;
        }
        while (len_ < want && !eof_) {
            std::size_t r = in_->read(buf_.data() + len_, buf_.size() - len_);
            if (r == 0) eof_ = true;
            len_ += r;
        }
        return len_ >= want;
    }

    std::unique_ptr<InputStream> in_;
    std::vector<std::uint8_t> buf_;
    std::size_t pos_ = 0;
    std::size_t len_ = 0;
    bool eof_ = false;
};

}  // namespace mailunwrap
