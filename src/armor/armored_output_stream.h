// ASCII armor encoding (RFC 4880 §6.2). The armor type follows from the tag
// of the first packet written; lines end with LF.
#pragma once

#include <cstdint>

#include "armor/crc24.h"
#include "base/streams.h"

namespace mailunwrap {

class ArmoredOutputStream : public OutputStream {
public:
    // Writes to `out`, which it does not own and never closes.
    explicit ArmoredOutputStream(OutputStream& out) : out_(out) {}

    void write(const std::uint8_t* buf, std::size_t n) override;
    using OutputStream::write;
    void flush() override { out_.flush(); }
    // Writes the last line, the checksum line and the armor tail line, then
    // flushes the underlying stream. Further calls do nothing.
    void close();

private:
    void start(std::uint8_t firstOctet);
    void encodeGroup(int count);

    OutputStream& out_;
    const char* type_ = nullptr;  // set by the first octet written
    bool closed_ = false;
    Crc24 crc_;
    std::uint8_t group_[3] = {0, 0, 0};
    int groupLen_ = 0;
    static constexpr int kLineChars = 64;
    char line_[kLineChars + 1];  // the line being filled, room for its LF
    int lineChars_ = 0;
};

}  // namespace mailunwrap
