// Running the transfer-encoding writers in tests.
#pragma once

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <string_view>

#include "base/streams.h"

namespace mailunwrap::test {

// What a Writer makes of `data` handed over in pieces of `chunk` bytes (0:
// pieces of pseudo-random sizes from 1 to 5000, drawn from `seed`), flushed
// at the end.
template <class Writer>
std::string encodeInPieces(std::string_view data, std::size_t chunk, unsigned seed) {
    VectorOutputStream sink;
    Writer writer(sink);
    std::mt19937 rng(seed);
    std::size_t pos = 0;
    while (pos < data.size()) {
        std::size_t n = chunk ? chunk : std::uniform_int_distribution<std::size_t>(1, 5000)(rng);
        n = std::min(n, data.size() - pos);
        writer.write(reinterpret_cast<const std::uint8_t*>(data.data()) + pos, n);
        pos += n;
    }
    writer.flush();
    return std::string(sink.view());
}

}  // namespace mailunwrap::test
