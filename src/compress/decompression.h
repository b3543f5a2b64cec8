// Decompression of the body of a compressed data packet (RFC 4880 5.6, 9.3).
#pragma once

#include <memory>

#include "base/streams.h"

namespace mailunwrap {

// A stream delivering the decompressed form of body, which it owns.
// Algorithms: 0 uncompressed (body as is), 1 ZIP (raw deflate), 2 ZLIB,
// 3 BZip2. Any other raises OpenPgpFailure. The compressed input is pulled on
// demand through bounded buffers; the stream ends where the compressed stream
// ends, whatever follows it is not read as data.
std::unique_ptr<InputStream> decompressingStream(int algorithm, std::unique_ptr<InputStream> body);

// Compressed data nested deeper than this is refused: a crafted packet that
// decompresses to itself would otherwise nest readers without end.
constexpr int kMaxCompressionDepth = 32;

}  // namespace mailunwrap
