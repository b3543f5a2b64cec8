#include "openpgp/pgp_signature.h"

#include "base/big_endian.h"

namespace mailunwrap {

void PGPSignature::encode(OutputStream& out) const {
    VectorOutputStream body;
    packet_.encodeBody(body);
    std::size_t n = body.bytes().size();
    // Old-format header (RFC 4880 §4.2.1): 0x80 | tag << 2 | length type,
    // then the length in 1, 2 or 4 octets (length types 0, 1 and 2).
    constexpr std::uint8_t kTagBits = 0x80 | (2 << 2);
    const unsigned lengthType = n < 0x100 ? 0 : n < 0x10000 ? 1 : 2;
    out.writeByte(static_cast<std::uint8_t>(kTagBits | lengthType));
    writeBigEndian(out, n, std::size_t{1} << lengthType);
    out.write(body.bytes().data(), n);
}

}  // namespace mailunwrap
