#include "base/copy.h"

namespace mailunwrap {

std::vector<std::uint8_t> copy(InputStream& in, OutputStream& out, std::vector<std::uint8_t> buffer) {
    if (buffer.empty()) buffer.resize(kCopyBufferSize);
    for (;;) {
        std::size_t n = in.read(buffer.data(), buffer.size());
        if (n == 0) break;
        out.write(buffer.data(), n);
    }
    return buffer;
}

}  // namespace mailunwrap
