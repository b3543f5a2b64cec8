// Copying a stream through one reusable buffer.
#pragma once

#include <cstdint>
#include <vector>

#include "base/streams.h"

namespace mailunwrap {

constexpr std::size_t kCopyBufferSize = 65536;

// Copies `in` to its end into `out` through `buffer`; an empty buffer (none
// given yet) is replaced by a new one of kCopyBufferSize bytes. Returns the
// buffer so the caller can pass it to the next copy.
std::vector<std::uint8_t> copy(InputStream& in, OutputStream& out, std::vector<std::uint8_t> buffer);

}  // namespace mailunwrap
