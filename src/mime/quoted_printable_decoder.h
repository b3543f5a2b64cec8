// Lenient RFC 2045 quoted-printable decoding while the data is read: soft
// line breaks after CR LF, CR or LF; "=" not followed by two hexadecimal
// digits passes unchanged; spaces directly before a line end are dropped.
#pragma once

#include <cstdint>
#include <memory>

#include "base/buffered_source.h"
#include "base/streams.h"

namespace mailunwrap {

class QuotedPrintableDecoderStream : public InputStream {
public:
    explicit QuotedPrintableDecoderStream(std::unique_ptr<InputStream> in) : src_(std::move(in)) {}
    std::size_t read(std::uint8_t* buf, std::size_t n) override;

private:
    BufferedSource src_;
    std::size_t spacesToWrite_ = 0;  // a run of spaces known not to end a line
};

}  // namespace mailunwrap
