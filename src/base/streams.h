// The one pull interface that every stage of the data chain implements, and
// the few byte sinks the tool writes to.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

namespace mailunwrap {

class InputStream {
public:
    virtual ~InputStream() = default;
    // Reads up to n bytes (n > 0) into buf. Returns how many were read;
    // 0 means the end of the data. Malformed data raises a failure.
    virtual std::size_t read(std::uint8_t* buf, std::size_t n) = 0;
    // One byte, or -1 at the end of the data.
    virtual int readByte();
};

// Reads until n bytes are in buf or the data ends; returns the count.
std::size_t readUpTo(InputStream& in, std::uint8_t* buf, std::size_t n);
// Reads exactly n bytes or raises EndOfInputFailure without message.
void readExactly(InputStream& in, std::uint8_t* buf, std::size_t n);
// One byte, or EndOfInputFailure without message when the data has ended.
int readOctet(InputStream& in);
// Reads and drops everything up to the end of the data.
void drain(InputStream& in);

// A stream over bytes held elsewhere; the bytes must outlive it.
class MemoryInputStream : public InputStream {
public:
    MemoryInputStream(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    explicit MemoryInputStream(std::string_view s)
        : MemoryInputStream(reinterpret_cast<const std::uint8_t*>(s.data()), s.size()) {}
    std::size_t read(std::uint8_t* buf, std::size_t n) override;
    int readByte() override { return pos_ < size_ ? data_[pos_++] : -1; }
    std::size_t position() const { return pos_; }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t pos_ = 0;
};

// A stream over bytes it keeps alive itself (shared, never copied).
class SharedBytesInputStream : public MemoryInputStream {
public:
    explicit SharedBytesInputStream(std::shared_ptr<const std::vector<std::uint8_t>> bytes)
        : MemoryInputStream(bytes->data(), bytes->size()), bytes_(std::move(bytes)) {}

private:
    std::shared_ptr<const std::vector<std::uint8_t>> bytes_;
};

class OutputStream {
public:
    virtual ~OutputStream() = default;
    virtual void write(const std::uint8_t* buf, std::size_t n) = 0;
    virtual void flush() {}
    void write(std::string_view s) { write(reinterpret_cast<const std::uint8_t*>(s.data()), s.size()); }
    void writeByte(std::uint8_t b) { write(&b, 1); }
};

// Collects everything written into a vector.
class VectorOutputStream : public OutputStream {
public:
    void write(const std::uint8_t* buf, std::size_t n) override { bytes_.insert(bytes_.end(), buf, buf + n); }
    const std::vector<std::uint8_t>& bytes() const { return bytes_; }
    std::vector<std::uint8_t>& bytes() { return bytes_; }
    std::string_view view() const { return {reinterpret_cast<const char*>(bytes_.data()), bytes_.size()}; }

private:
    std::vector<std::uint8_t> bytes_;
};

// Writes to a file descriptor through a buffer; every write error, a short
// write included, raises IOFailure with the system's reason.
class FdOutputStream : public OutputStream {
public:
    explicit FdOutputStream(int fd) : fd_(fd) { buf_.reserve(kBufferSize); }
    ~FdOutputStream() override = default;
    void write(const std::uint8_t* buf, std::size_t n) override;
    void flush() override;

private:
    static constexpr std::size_t kBufferSize = 65536;
    void writeAll(const std::uint8_t* buf, std::size_t n);
    int fd_;
    std::vector<std::uint8_t> buf_;
};

// Reads a file descriptor; a read error raises IOFailure with the system's
// reason.
class FdInputStream : public InputStream {
public:
    explicit FdInputStream(int fd) : fd_(fd) {}
    std::size_t read(std::uint8_t* buf, std::size_t n) override;

private:
    int fd_;
};

}  // namespace mailunwrap
