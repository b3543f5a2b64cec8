// Base64 content transfer encoding (RFC 2045 section 6.8) as an output
// stream that encodes into another stream.
#pragma once

#include <cstddef>
#include <cstdint>

#include "mime/encoding_writer.h"

namespace mailunwrap {

// Encodes everything written to it into `out`: 57 input bytes per line give
// 76 characters followed by CR LF. flush() completes the pending group with
// "=" padding and flushes `out`. Every line of 76 characters gets its CR LF
// as soon as it is complete, the last one included (content whose length is
// an exact multiple of 57, or whose padded last group fills the line); a
// last line shorter than 76 characters is not followed by CR LF.
//
// The output depends only on the bytes written, not on how they were split
// between calls. flush() is meant to end the content: bytes written after
// it continue the current line, after the padded group.
// Encoded output is handed to `out` in blocks of about 64 KiB.
class Base64Writer : public EncodingWriter {
public:
    static constexpr std::size_t kLineChars = 76;
    static constexpr std::size_t kLineBytes = 57;

    explicit Base64Writer(OutputStream& out);
    void write(const std::uint8_t* buf, std::size_t n) override;

private:
    void finish() override;
    void emitGroup(const std::uint8_t* g);
    void emitLine(const std::uint8_t* src);
    void endLineIfFull();

    std::uint8_t group_[3] = {};
    std::size_t groupLen_ = 0;
    std::size_t column_ = 0;  // characters on the current output line
};

}  // namespace mailunwrap
