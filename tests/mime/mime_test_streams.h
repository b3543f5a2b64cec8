// Byte sources for MIME tests: chunked delivery and read failures.
#pragma once

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

#include "base/failures.h"
#include "base/streams.h"

namespace mailunwrap::test {

// Delivers text at most `chunk` bytes per read, then fails with
// IOFailure("disk on fire") once `failAt` bytes were delivered (when set).
class ChunkedStream : public InputStream {
public:
    explicit ChunkedStream(std::string text, std::size_t chunk = 1, std::size_t failAt = std::string::npos)
        : text_(std::move(text)), chunk_(chunk), failAt_(failAt) {}
    std::size_t read(std::uint8_t* buf, std::size_t n) override {
        if (pos_ >= failAt_) throw IOFailure("disk on fire");
        std::size_t limit = std::min({n, chunk_, text_.size() - pos_, failAt_ - pos_});
        std::memcpy(buf, text_.data() + pos_, limit);
        pos_ += limit;
        return limit;
    }

private:
    std::string text_;
    std::size_t chunk_;
    std::size_t failAt_;
    std::size_t pos_ = 0;
};

inline std::string readAll(InputStream& in) {
    std::string out;
    std::uint8_t buf[4096];
    for (std::size_t n; (n = in.read(buf, sizeof buf)) != 0;) out.append(reinterpret_cast<char*>(buf), n);
    return out;
}

}  // namespace mailunwrap::test
