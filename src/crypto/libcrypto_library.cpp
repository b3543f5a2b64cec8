// The one-time set-up of OpenSSL's libcrypto, loaded on first use, for all
// its users here (the on-curve check of EC key points, brainpool ECDH).
#include "crypto/libcrypto_library.h"

#include <dlfcn.h>
#include <openssl/crypto.h>
#include <openssl/err.h>

#include <atomic>
#include <new>
#include <string>

#include "crypto/lazy_library.h"

namespace mailunwrap::crypto_detail {

namespace {
std::atomic<OSSL_LIB_CTX*> context{nullptr};
}  // namespace

std::string setUpLibcrypto(void* handle) {
    const auto init = reinterpret_cast<decltype(&OPENSSL_init_crypto)>(::dlsym(handle, "OPENSSL_init_crypto"));
    const auto newContext = reinterpret_cast<decltype(&OSSL_LIB_CTX_new)>(::dlsym(handle, "OSSL_LIB_CTX_new"));
    if (init == nullptr) return "no symbol OPENSSL_init_crypto";
    if (newContext == nullptr) return "no symbol OSSL_LIB_CTX_new";
    // Neither openssl.cnf nor OPENSSL_CONF: no engines, providers or
    // properties from outside, and none of the legacy tables. Nor the
    // error strings (a third of a millisecond): only reason codes are read.
    if (init(OPENSSL_INIT_NO_LOAD_CONFIG | OPENSSL_INIT_NO_ADD_ALL_CIPHERS | OPENSSL_INIT_NO_ADD_ALL_DIGESTS |
                 OPENSSL_INIT_NO_LOAD_CRYPTO_STRINGS,
             nullptr) != 1) {
        return "it cannot be initialised";
    }
    OSSL_LIB_CTX* made = newContext();
    if (made == nullptr) return "no library context";
    context = made;
    return {};
}

OSSL_LIB_CTX* libcryptoContext() { return context; }

void drainLibcryptoErrors(unsigned long (*nextError)()) {
    bool outOfMemory = false;
    for (unsigned long e = nextError(); e != 0; e = nextError())
        if (ERR_GET_REASON(e) == ERR_R_MALLOC_FAILURE) outOfMemory = true;
    if (outOfMemory) throw std::bad_alloc();
}

}  // namespace mailunwrap::crypto_detail
