#include "crypto/ecdh.h"

#include <nettle/bignum.h>
#include <nettle/curve25519.h>
#include <nettle/curve448.h>
#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/obj_mac.h>

#include <new>

#include "base/failures.h"
#include "crypto/lazy_library.h"
#include "crypto/libcrypto_library.h"
#include "crypto/nist_curves.h"
#include "crypto/scrub_stack_on_exit.h"

namespace mailunwrap {

namespace {

[[noreturn]] void pointNotOnCurve() { throw ArgumentFailure("ECDH point is not on the curve"); }
[[noreturn]] void scalarOutOfRange() { throw InvalidStateFailure("ECDH secret scalar out of range"); }

// X25519 and X448 (RFC 7748 §5) with nettle, which clamps the scalar and
// ignores the top bit of a Curve25519 point. A low-order point gives the
// all-zero output (§6.1), refused: it would make the shared secret public.
template <std::size_t kSize>
SecureBytes montgomery(void (*multiply)(std::uint8_t*, const std::uint8_t*, const std::uint8_t*),
                       std::span<const std::uint8_t> scalar, std::span<const std::uint8_t> point) {
    if (scalar.size() != kSize) scalarOutOfRange();
    if (point.size() != kSize) pointNotOnCurve();
    SecureBytes out(kSize);
    multiply(out.data(), scalar.data(), point.data());
    std::uint8_t any = 0;
    for (const std::uint8_t octet : out) any |= octet;
    if (any == 0) throw ArgumentFailure("ECDH shared secret is zero");
    return out;
}

// An ecc_scalar of nettle's, wiped when it goes (its limbs are GMP's).
struct NistScalar {
    explicit NistScalar(const ecc_curve* curve) { ecc_scalar_init(&value, curve); }
    ~NistScalar() { ecc_scalar_clear(&value); }
    NistScalar(const NistScalar&) = delete;
    NistScalar& operator=(const NistScalar&) = delete;
    ecc_scalar value;
};

// P-256, P-384 and P-521 with nettle: ecc_point_mul is side-channel silent.
SecureBytes nist(const ecc_curve* curve, std::span<const std::uint8_t> scalar, std::span<const std::uint8_t> point) {
    using crypto_detail::Number;
    const std::size_t size = crypto_detail::fieldSize(curve);  // also the order's octets
    if (scalar.size() > size) scalarOutOfRange();
    crypto_detail::NistPoint p(curve);
    if (!p.set(point)) pointNotOnCurve();
    NistScalar s(curve);
    {
        Number n;
        nettle_mpz_set_str_256_u(n.value, scalar.size(), scalar.data());
        // Refuses 0 and the order or more.
        if (ecc_scalar_set(&s.value, n.value) != 1) scalarOutOfRange();
    }
    // The curves have cofactor 1: a point on the curve times a scalar in
    // [1, order-1] is never the point at infinity.
    crypto_detail::NistPoint shared(curve);
    ecc_point_mul(shared.get(), &s.value, p.get());
    Number x;
    ecc_point_get(shared.get(), x.value, nullptr);
    SecureBytes out(size);
    nettle_mpz_get_str_256(size, out.data(), x.value);
    return out;
}

// The brainpool curves from libcrypto (nettle has none of them): a
// Montgomery ladder with blinded coordinates for a scalar times an arbitrary
// point, as its own ECDH uses.
struct Libcrypto {
    decltype(&EC_GROUP_new_by_curve_name_ex) newGroup;
    decltype(&EC_GROUP_free) freeGroup;
    decltype(&EC_GROUP_get0_order) order;
    decltype(&EC_POINT_new) newPoint;
    decltype(&EC_POINT_clear_free) clearFreePoint;
    decltype(&EC_POINT_oct2point) decodePoint;
    decltype(&EC_POINT_mul) multiply;
    decltype(&EC_POINT_get_affine_coordinates) affine;
    decltype(&BN_new) newNumber;
    decltype(&BN_clear_free) clearFreeNumber;
    decltype(&BN_bin2bn) fromOctets;
    decltype(&BN_bn2binpad) toOctets;
    decltype(&BN_is_zero) isZero;
    decltype(&BN_cmp) compare;
    decltype(&BN_set_flags) setFlags;
    decltype(&BN_CTX_new_ex) newBnContext;
    decltype(&BN_CTX_free) freeBnContext;
    decltype(&ERR_get_error) nextError;
};

Libcrypto libcrypto() {
    using crypto_detail::symbolAt;
    const auto& s = crypto_detail::lazySymbols(
        crypto_detail::kLibcrypto,
        {"EC_GROUP_new_by_curve_name_ex", "EC_GROUP_free", "EC_GROUP_get0_order", "EC_POINT_new", "EC_POINT_clear_free",
         "EC_POINT_oct2point", "EC_POINT_mul", "EC_POINT_get_affine_coordinates", "BN_new", "BN_clear_free",
         "BN_bin2bn", "BN_bn2binpad", "BN_is_zero", "BN_cmp", "BN_set_flags", "BN_CTX_new_ex", "BN_CTX_free",
         "ERR_get_error"},
        "Brainpool ECDH");
    return {symbolAt<decltype(Libcrypto::newGroup)>(s, 0),       symbolAt<decltype(Libcrypto::freeGroup)>(s, 1),
            symbolAt<decltype(Libcrypto::order)>(s, 2),          symbolAt<decltype(Libcrypto::newPoint)>(s, 3),
            symbolAt<decltype(Libcrypto::clearFreePoint)>(s, 4), symbolAt<decltype(Libcrypto::decodePoint)>(s, 5),
            symbolAt<decltype(Libcrypto::multiply)>(s, 6),       symbolAt<decltype(Libcrypto::affine)>(s, 7),
            symbolAt<decltype(Libcrypto::newNumber)>(s, 8),      symbolAt<decltype(Libcrypto::clearFreeNumber)>(s, 9),
            symbolAt<decltype(Libcrypto::fromOctets)>(s, 10),    symbolAt<decltype(Libcrypto::toOctets)>(s, 11),
            symbolAt<decltype(Libcrypto::isZero)>(s, 12),        symbolAt<decltype(Libcrypto::compare)>(s, 13),
            symbolAt<decltype(Libcrypto::setFlags)>(s, 14),      symbolAt<decltype(Libcrypto::newBnContext)>(s, 15),
            symbolAt<decltype(Libcrypto::freeBnContext)>(s, 16), symbolAt<decltype(Libcrypto::nextError)>(s, 17)};
}

// What one brainpool computation holds in the library, freed (the secret
// parts wiped by the library's clear-free) however it ends.
struct BrainpoolRun {
    explicit BrainpoolRun(const Libcrypto& lib) : l(lib) {}
    ~BrainpoolRun() {
        l.clearFreeNumber(x);
        l.clearFreeNumber(scalar);
        l.clearFreePoint(shared);
        l.clearFreePoint(point);
        l.freeBnContext(bn);  // wipes its numbers
        l.freeGroup(group);
    }
    BrainpoolRun(const BrainpoolRun&) = delete;
    BrainpoolRun& operator=(const BrainpoolRun&) = delete;

    const Libcrypto& l;
    EC_GROUP* group = nullptr;
    BN_CTX* bn = nullptr;
    EC_POINT* point = nullptr;
    EC_POINT* shared = nullptr;
    BIGNUM* scalar = nullptr;
    BIGNUM* x = nullptr;
};

SecureBytes brainpool(int nid, std::size_t size, std::span<const std::uint8_t> scalar,
                      std::span<const std::uint8_t> point) {
    // The order of each brainpool r1 curve has as many octets as its field.
    if (scalar.size() > size) scalarOutOfRange();
    if (point.size() != 1 + 2 * size || point[0] != 0x04) pointNotOnCurve();
    const Libcrypto l = libcrypto();
    crypto_detail::drainLibcryptoErrors(l.nextError);
    OSSL_LIB_CTX* context = crypto_detail::libcryptoContext();
    SecureBytes out(size);
    bool made = false;
    {
        BrainpoolRun r(l);
        r.group = l.newGroup(context, nullptr, nid);
        r.bn = l.newBnContext(context);
        r.point = r.group != nullptr ? l.newPoint(r.group) : nullptr;
        r.shared = r.group != nullptr ? l.newPoint(r.group) : nullptr;
        r.scalar = l.newNumber();
        r.x = l.newNumber();
        if (r.group == nullptr || r.bn == nullptr || r.point == nullptr || r.shared == nullptr || r.scalar == nullptr ||
            r.x == nullptr) {
            throw std::bad_alloc();
        }
        // Decoding checks that the point is on the curve.
        if (l.decodePoint(r.group, r.point, point.data(), point.size(), r.bn) != 1) {
            crypto_detail::drainLibcryptoErrors(l.nextError);  // out of memory is not "off the curve"
            pointNotOnCurve();
        }
        if (l.fromOctets(scalar.data(), static_cast<int>(scalar.size()), r.scalar) == nullptr) throw std::bad_alloc();
        if (l.isZero(r.scalar) == 1 || l.compare(r.scalar, l.order(r.group)) >= 0) scalarOutOfRange();
        l.setFlags(r.scalar, BN_FLG_CONSTTIME);
        // Cofactor 1: never the point at infinity, so the coordinates exist.
        made = l.multiply(r.group, r.shared, nullptr, r.point, r.scalar, r.bn) == 1 &&
               l.affine(r.group, r.shared, r.x, nullptr, r.bn) == 1 &&
               l.toOctets(r.x, out.data(), static_cast<int>(size)) == static_cast<int>(size);
    }
    crypto_detail::drainLibcryptoErrors(l.nextError);
    if (!made) throw RuntimeFailure("Brainpool ECDH refused by libcrypto");
    return out;
}

}  // namespace

std::size_t ecdhFieldSize(EcdhCurve curve) {
    switch (curve) {
    case EcdhCurve::kP256: return 32;
    case EcdhCurve::kP384: return 48;
    case EcdhCurve::kP521: return 66;
    case EcdhCurve::kBrainpoolP256r1: return 32;
    case EcdhCurve::kBrainpoolP384r1: return 48;
    case EcdhCurve::kBrainpoolP512r1: return 64;
    case EcdhCurve::kCurve25519: return CURVE25519_SIZE;
    case EcdhCurve::kX448: return CURVE448_SIZE;
    }
    return 0;
}

SecureBytes ecdhSharedSecret(EcdhCurve curve, std::span<const std::uint8_t> scalar,
                             std::span<const std::uint8_t> point) {
    const crypto_detail::ScrubStackOnExit scrub;
    switch (curve) {
    case EcdhCurve::kP256: return nist(nettle_get_secp_256r1(), scalar, point);
    case EcdhCurve::kP384: return nist(nettle_get_secp_384r1(), scalar, point);
    case EcdhCurve::kP521: return nist(nettle_get_secp_521r1(), scalar, point);
    case EcdhCurve::kBrainpoolP256r1: return brainpool(NID_brainpoolP256r1, 32, scalar, point);
    case EcdhCurve::kBrainpoolP384r1: return brainpool(NID_brainpoolP384r1, 48, scalar, point);
    case EcdhCurve::kBrainpoolP512r1: return brainpool(NID_brainpoolP512r1, 64, scalar, point);
    case EcdhCurve::kCurve25519: return montgomery<CURVE25519_SIZE>(curve25519_mul, scalar, point);
    case EcdhCurve::kX448: return montgomery<CURVE448_SIZE>(curve448_mul, scalar, point);
    }
    throw ArgumentFailure("unknown ECDH curve");
}

}  // namespace mailunwrap
