// What the transfer-encoding writers share: an output stream that encodes
// into another stream and hands the encoded bytes on in blocks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "base/streams.h"

namespace mailunwrap {

// Encoded bytes are collected in a block and handed to `out` once the block
// holds blockSize bytes or more. flush() ends the content: the encoder
// writes out what it still holds back (finish()), the block goes to `out`,
// and `out` is flushed. Without flush() the last block is never written.
class EncodingWriter : public OutputStream {
public:
    void flush() final;
    using OutputStream::write;

protected:
    // room: the most the encoder adds to the block between two checks of
    // drainIfFull().
    EncodingWriter(OutputStream& out, std::size_t blockSize, std::size_t room)
        : out_(out), block_(blockSize + room), blockSize_(blockSize) {}

    // Writes what the encoder still holds back at the end of the content.
    virtual void finish() = 0;

    std::uint8_t* blockEnd() { return block_.data() + used_; }
    void drainIfFull() {
        if (used_ >= blockSize_) drain();
    }
    void drain();

    OutputStream& out_;
    std::vector<std::uint8_t> block_;
    std::size_t used_ = 0;  // bytes of block_ not yet handed to out_
    const std::size_t blockSize_;
};

}  // namespace mailunwrap
