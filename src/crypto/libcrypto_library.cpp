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
#include "crypto/secure_bytes.h"

namespace mailunwrap::crypto_detail {

namespace {

std::atomic<OSSL_LIB_CTX*> context{nullptr};

// Every allocation of the library comes from secret memory, wiped whole
// when freed; the library is told of no memory by nullptr (an exception
// cannot pass through it).
void* allocate(std::size_t n, const char*, int) {
    try {
        return secure_memory::allocateSized(n);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}
void* reallocate(void* p, std::size_t n, const char*, int) {
    if (n == 0) {
        secure_memory::freeSized(p);
        return nullptr;
    }
    try {
        return secure_memory::reallocateSized(p, n);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}
void release(void* p, const char*, int) { secure_memory::freeSized(p); }

}  // namespace

std::string setUpLibcrypto(void* handle) {
    const auto init = reinterpret_cast<decltype(&OPENSSL_init_crypto)>(::dlsym(handle, "OPENSSL_init_crypto"));
    const auto newContext = reinterpret_cast<decltype(&OSSL_LIB_CTX_new)>(::dlsym(handle, "OSSL_LIB_CTX_new"));
    const auto setMemory =
        reinterpret_cast<decltype(&CRYPTO_set_mem_functions)>(::dlsym(handle, "CRYPTO_set_mem_functions"));
    if (init == nullptr) return "no symbol OPENSSL_init_crypto";
    if (newContext == nullptr) return "no symbol OSSL_LIB_CTX_new";
    if (setMemory == nullptr) return "no symbol CRYPTO_set_mem_functions";
    // Its memory is ours, unless it has allocated already (only where
    // something else in the process uses it: a test program that calls it
    // itself), which it refuses; then its own clear-free of keys and
    // numbers (BN_clear_free, EC_POINT_clear_free, BN_CTX_free) is what
    // wipes them.
    static_cast<void>(setMemory(allocate, reallocate, release));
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
