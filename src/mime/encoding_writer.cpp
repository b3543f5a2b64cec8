/*
 * flush() ends content: finish() emits held-back output, drain() passes the block on, then out_
 * flushes.
 */
#include "mime/encoding_writer.h"

namespace mailunwrap {

void EncodingWriter::drain() {
    if (used_ > 0) {
        out_.write(block_.data(), used_);
        used_ = 0;
    }
}

void EncodingWriter::flush() {
    finish();
    drain();
    out_.flush();
}

}  // namespace mailunwrap
