// Quoted-printable content transfer encoding (RFC 2045 section 6.7) as an
// output stream that encodes into another stream.
#pragma once

#include <cstddef>
#include <cstdint>

#include "mime/encoding_writer.h"

namespace mailunwrap {

// Encodes everything written to it into `out`:
// - bytes 0x21 to 0x7E other than "=" are written as they are;
// - "=", TAB, bytes below 0x20 other than CR and LF, and bytes above 0x7E
//   are written as "=" and two upper-case hexadecimal digits;
// - a space is written as it is, except directly before a line break or at
//   the end of the content, where it becomes "=20";
// - each CR, and each LF that does not directly follow a CR, becomes CR LF;
// - a soft line break "=" CR LF comes before a character or escape that
//   would take the line past 75 characters, so no line exceeds 76.
// Content that does not end with a line break is not followed by CR LF.
//
// flush() ends the content: a space still held back is written as "=20",
// the collected output goes to `out`, and `out` is flushed. The output
// depends only on the bytes written, not on how they were split between
// calls. Encoded output is handed to `out` in blocks of about 32 KiB.
class QPWriter : public EncodingWriter {
public:
    static constexpr std::size_t kMaxLineChars = 76;

    explicit QPWriter(OutputStream& out);
    void write(const std::uint8_t* buf, std::size_t n) override;

private:
    void finish() override;

    std::size_t column_ = 0;     // characters on the current output line
    bool pendingSpace_ = false;  // a space whose form depends on the next byte
    bool lastWasCR_ = false;
};

}  // namespace mailunwrap
