// RFC 2045 base64 decoding while the data is read. Bytes outside the
// alphabet are skipped; malformed groups raise TransferDecodingFailure.
#pragma once

#include <cstdint>
#include <memory>

#include "base/buffered_source.h"
#include "base/streams.h"
#include "mime/held_failure.h"

namespace mailunwrap {

class Base64DecoderStream : public InputStream {
public:
    explicit Base64DecoderStream(std::unique_ptr<InputStream> in) : src_(std::move(in)) {}
    std::size_t read(std::uint8_t* buf, std::size_t n) override;

private:
    // Decodes the next group into out_; false at the end of the data.
    bool decodeGroup();

    BufferedSource src_;
    std::uint8_t out_[3] = {};
    std::size_t outPos_ = 0;
    std::size_t outLen_ = 0;
    HeldFailure held_;
};

}  // namespace mailunwrap
