// The on-curve check of EC key points. The uncompressed points of NIST
// P-256, P-384 and P-521 are checked with nettle; every other point, and
// every other prime curve of the named-curve tables, with OpenSSL's
// libcrypto loaded on first use, which alone has all their parameters. So
// rings with NIST or Curve25519 keys never load it; only rings that hold
// keys on the other curves pay for loading it.
#include "crypto/curve_points.h"

#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/objects.h>

#include <new>

#include "base/failures.h"
#include "crypto/lazy_library.h"
#include "crypto/libcrypto_library.h"
#include "crypto/nist_curves.h"

namespace mailunwrap {

namespace {

struct Libcrypto {
    decltype(&OBJ_txt2nid) nidOf;
    decltype(&EC_GROUP_new_by_curve_name_ex) newGroup;
    decltype(&EC_GROUP_free) freeGroup;
    decltype(&EC_POINT_new) newPoint;
    decltype(&EC_POINT_free) freePoint;
    decltype(&EC_POINT_oct2point) decodePoint;
    decltype(&EC_POINT_is_on_curve) onCurve;
    decltype(&BN_CTX_new_ex) newBnContext;
    decltype(&BN_CTX_free) freeBnContext;
    decltype(&ERR_get_error) nextError;
};

Libcrypto libcrypto() {
    using crypto_detail::symbolAt;
    const auto& s = crypto_detail::lazySymbols(
        crypto_detail::kLibcrypto,
        {"OBJ_txt2nid", "EC_GROUP_new_by_curve_name_ex", "EC_GROUP_free", "EC_POINT_new", "EC_POINT_free",
         "EC_POINT_oct2point", "EC_POINT_is_on_curve", "BN_CTX_new_ex", "BN_CTX_free", "ERR_get_error"},
        "The on-curve check of EC keys");
    return {symbolAt<decltype(Libcrypto::nidOf)>(s, 0),         symbolAt<decltype(Libcrypto::newGroup)>(s, 1),
            symbolAt<decltype(Libcrypto::freeGroup)>(s, 2),     symbolAt<decltype(Libcrypto::newPoint)>(s, 3),
            symbolAt<decltype(Libcrypto::freePoint)>(s, 4),     symbolAt<decltype(Libcrypto::decodePoint)>(s, 5),
            symbolAt<decltype(Libcrypto::onCurve)>(s, 6),       symbolAt<decltype(Libcrypto::newBnContext)>(s, 7),
            symbolAt<decltype(Libcrypto::freeBnContext)>(s, 8), symbolAt<decltype(Libcrypto::nextError)>(s, 9)};
}

}  // namespace

std::optional<bool> isOnCurve(const std::string& dottedOid, std::span<const std::uint8_t> point) {
    // nettle reads the uncompressed form only, and libcrypto gives the same
    // answers for it (a coordinate not below p included).
    if (const ecc_curve* nist = crypto_detail::nistCurveByOid(dottedOid);
        nist != nullptr && !point.empty() && point[0] == 0x04) {
        return crypto_detail::NistPoint(nist).set(point);
    }
    const Libcrypto l = libcrypto();
    OSSL_LIB_CTX* context = crypto_detail::libcryptoContext();
    crypto_detail::drainLibcryptoErrors(l.nextError);
    const int nid = l.nidOf(dottedOid.c_str());
    EC_GROUP* group = nid == NID_undef ? nullptr : l.newGroup(context, nullptr, nid);
    if (group == nullptr) {
        crypto_detail::drainLibcryptoErrors(l.nextError);
        return std::nullopt;
    }
    BN_CTX* bn = l.newBnContext(context);
    EC_POINT* p = l.newPoint(group);
    // Decoding checks that the point is on the curve (and decompresses x).
    const bool on = bn != nullptr && p != nullptr && l.decodePoint(group, p, point.data(), point.size(), bn) == 1 &&
                    l.onCurve(group, p, bn) == 1;
    l.freePoint(p);
    l.freeBnContext(bn);
    l.freeGroup(group);
    crypto_detail::drainLibcryptoErrors(l.nextError);
    if ((bn == nullptr || p == nullptr) && !on) throw std::bad_alloc();
    return on;
}

}  // namespace mailunwrap
