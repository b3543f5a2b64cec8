#include "openpgp/pgp_signature.h"

namespace mailunwrap {

void PGPSignature::encode(OutputStream& out) const {
    VectorOutputStream body;
    packet_.encodeBody(body);
    std::size_t n = body.bytes().size();
    // Old-format header (RFC 4880 §4.2.1): 0x80 | tag << 2 | length type.
    constexpr std::uint8_t kTagBits = 0x80 | (2 << 2);
    if (n < 0x100) {
        std::uint8_t h[2] = {kTagBits | 0, static_cast<std::uint8_t>(n)};
        out.write(h, 2);
    } else if (n < 0x10000) {
        std::uint8_t h[3] = {kTagBits | 1, static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n)};
        out.write(h, 3);
    } else {
        std::uint8_t h[5] = {kTagBits | 2, static_cast<std::uint8_t>(n >> 24), static_cast<std::uint8_t>(n >> 16),
                             static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n)};
        out.write(h, 5);
    }
    out.write(body.bytes().data(), n);
}

}  // namespace mailunwrap
