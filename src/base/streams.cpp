#include "base/streams.h"

#include <unistd.h>
#include <cerrno>
#include <cstring>

#include "base/failures.h"

namespace mailunwrap {

int InputStream::readByte() {
    std::uint8_t b;
    return read(&b, 1) == 1 ? b : -1;
}

std::size_t readUpTo(InputStream& in, std::uint8_t* buf, std::size_t n) {
    std::size_t got = 0;
    while (got < n) {
        std::size_t r = in.read(buf + got, n - got);
        if (r == 0) break;
        got += r;
    }
    return got;
}

void readExactly(InputStream& in, std::uint8_t* buf, std::size_t n) {
    if (readUpTo(in, buf, n) != n) throw EndOfInputFailure();
}

int readOctet(InputStream& in) {
    int b = in.readByte();
    if (b < 0) throw EndOfInputFailure();
    return b;
}

void drain(InputStream& in) {
    std::uint8_t buf[8192];
    while (in.read(buf, sizeof buf) != 0) {}
}

std::size_t MemoryInputStream::read(std::uint8_t* buf, std::size_t n) {
    std::size_t k = std::min(n, size_ - pos_);
    if (k != 0) std::memcpy(buf, data_ + pos_, k);
    pos_ += k;
    return k;
}

void FdOutputStream::write(const std::uint8_t* buf, std::size_t n) {
    if (buf_.size() + n > kBufferSize) {
        flush();
        if (n >= kBufferSize) {
            writeAll(buf, n);
            return;
        }
    }
    buf_.insert(buf_.end(), buf, buf + n);
}

void FdOutputStream::flush() {
    if (buf_.empty()) return;
    writeAll(buf_.data(), buf_.size());
    buf_.clear();
}

void FdOutputStream::writeAll(const std::uint8_t* buf, std::size_t n) {
    while (n > 0) {
        ssize_t w = ::write(fd_, buf, n);
        if (w < 0) {
            if (errno == EINTR) continue;
            throw IOFailure(std::strerror(errno));
        }
        buf += w;
        n -= static_cast<std::size_t>(w);
    }
}

std::size_t FdInputStream::read(std::uint8_t* buf, std::size_t n) {
    for (;;) {
        ssize_t r = ::read(fd_, buf, n);
        if (r >= 0) return static_cast<std::size_t>(r);
        if (errno != EINTR) throw IOFailure(std::strerror(errno));
    }
}

}  // namespace mailunwrap
