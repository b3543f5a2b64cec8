#include "crypto/nist_curves.h"

#include <nettle/bignum.h>

namespace mailunwrap::crypto_detail {

const ecc_curve* nistCurveByOid(std::string_view dottedOid) {
    if (dottedOid == "1.2.840.10045.3.1.7") return nettle_get_secp_256r1();
    if (dottedOid == "1.3.132.0.34") return nettle_get_secp_384r1();
    if (dottedOid == "1.3.132.0.35") return nettle_get_secp_521r1();
    return nullptr;
}

std::size_t fieldSize(const ecc_curve* curve) { return (ecc_bit_size(curve) + 7) / 8; }

bool NistPoint::set(std::span<const std::uint8_t> encoded) {
    const std::size_t size = fieldSize(point_.ecc);
    if (encoded.size() != 1 + 2 * size || encoded[0] != 0x04) return false;
    Number x;
    Number y;
    nettle_mpz_set_str_256_u(x.value, size, encoded.data() + 1);
    nettle_mpz_set_str_256_u(y.value, size, encoded.data() + 1 + size);
    // Refuses coordinates of p or more and checks y^2 = x^3 - 3x + b.
    return ecc_point_set(&point_, x.value, y.value) == 1;
}

}  // namespace mailunwrap::crypto_detail
