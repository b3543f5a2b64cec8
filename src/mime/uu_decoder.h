// uudecoding of the "begin" ... "end" format while the data is read.
// Malformed input raises TransferDecodingFailure "UUDecoder: ...".
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "base/buffered_source.h"
#include "base/streams.h"
#include "mime/held_failure.h"

namespace mailunwrap {

class UUDecoderStream : public InputStream {
public:
    explicit UUDecoderStream(std::unique_ptr<InputStream> in) : src_(std::move(in)) {}
    std::size_t read(std::uint8_t* buf, std::size_t n) override;

private:
    // Decodes the next data line into out_; false after the "end" line.
    bool decodeLine();

    BufferedSource src_;
    bool begun_ = false;
    bool ended_ = false;
    std::string line_;
    std::uint8_t out_[64] = {};
    std::size_t outPos_ = 0;
    std::size_t outLen_ = 0;
    HeldFailure held_;
};

}  // namespace mailunwrap
