// The on-curve check of EC key points, from OpenSSL's libcrypto loaded on
// first use: it alone has the parameters of every prime curve of the
// named-curve tables. Only rings that hold EC keys pay for loading it. The
// library reads no configuration file and works in a library context of
// its own.
#include "crypto/curve_points.h"

#include <openssl/bn.h>
#include <openssl/crypto.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/objects.h>

#include <new>

#include "base/failures.h"
#include "crypto/lazy_library.h"

namespace mailunwrap {

namespace {

struct Libcrypto {
    decltype(&OPENSSL_init_crypto) init;
    decltype(&OSSL_LIB_CTX_new) newContext;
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
    OSSL_LIB_CTX* context = nullptr;
};

template <class F>
void take(F& f, void* address) {
    f = reinterpret_cast<F>(address);
}

const Libcrypto& libcrypto() {
    const auto& s = crypto_detail::lazySymbols(
        crypto_detail::kLibcrypto,
        {"OPENSSL_init_crypto", "OSSL_LIB_CTX_new", "OBJ_txt2nid", "EC_GROUP_new_by_curve_name_ex", "EC_GROUP_free",
         "EC_POINT_new", "EC_POINT_free", "EC_POINT_oct2point", "EC_POINT_is_on_curve", "BN_CTX_new_ex",
         "BN_CTX_free", "ERR_get_error"},
        "The on-curve check of EC keys");
    static const Libcrypto lib = [&] {
        Libcrypto l;
        take(l.init, s[0]);
        take(l.newContext, s[1]);
        take(l.nidOf, s[2]);
        take(l.newGroup, s[3]);
        take(l.freeGroup, s[4]);
        take(l.newPoint, s[5]);
        take(l.freePoint, s[6]);
        take(l.decodePoint, s[7]);
        take(l.onCurve, s[8]);
        take(l.newBnContext, s[9]);
        take(l.freeBnContext, s[10]);
        take(l.nextError, s[11]);
        // Neither openssl.cnf nor OPENSSL_CONF: no engines, providers or
        // properties from outside, and none of the legacy tables.
        if (l.init(OPENSSL_INIT_NO_LOAD_CONFIG | OPENSSL_INIT_NO_ADD_ALL_CIPHERS | OPENSSL_INIT_NO_ADD_ALL_DIGESTS,
                   nullptr) != 1) {
            throw RuntimeFailure("OpenSSL cannot be initialised");
        }
        l.context = l.newContext();
        if (l.context == nullptr) throw RuntimeFailure("OpenSSL library context unavailable");
        return l;
    }();
    return lib;
}

// Empties the library's error queue; running out of memory is what it is.
void drainErrors(const Libcrypto& l) {
    bool outOfMemory = false;
    for (unsigned long e = l.nextError(); e != 0; e = l.nextError())
        if (ERR_GET_REASON(e) == ERR_R_MALLOC_FAILURE) outOfMemory = true;
    if (outOfMemory) throw std::bad_alloc();
}

}  // namespace

std::optional<bool> isOnCurve(const std::string& dottedOid, std::span<const std::uint8_t> point) {
    const Libcrypto& l = libcrypto();
    drainErrors(l);
    const int nid = l.nidOf(dottedOid.c_str());
    EC_GROUP* group = nid == NID_undef ? nullptr : l.newGroup(l.context, nullptr, nid);
    if (group == nullptr) {
        drainErrors(l);
        return std::nullopt;
    }
    BN_CTX* bn = l.newBnContext(l.context);
    EC_POINT* p = l.newPoint(group);
    // Decoding checks that the point is on the curve (and decompresses x).
    const bool on = bn != nullptr && p != nullptr && l.decodePoint(group, p, point.data(), point.size(), bn) == 1 &&
                    l.onCurve(group, p, bn) == 1;
    l.freePoint(p);
    l.freeBnContext(bn);
    l.freeGroup(group);
    drainErrors(l);
    if ((bn == nullptr || p == nullptr) && !on) throw std::bad_alloc();
    return on;
}

}  // namespace mailunwrap
