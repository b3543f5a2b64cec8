// The one-time set-up of libgcrypt, loaded on first use, for all its users
// here (Tiger in the S2K, OCB).
#include <dlfcn.h>
#include <gcrypt.h>

#include <new>
#include <string>

#include "crypto/lazy_library.h"
#include "crypto/secure_bytes.h"

namespace mailunwrap::crypto_detail {

namespace {

// Every allocation of the library comes from secret memory, wiped whole
// when freed; the library is told of no memory by nullptr (an exception
// cannot pass through it).
void* allocate(std::size_t n) {
    try {
        return secure_memory::allocateSized(n);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}
int isSecret(const void*) { return 1; }
void* reallocate(void* p, std::size_t n) {
    try {
        return secure_memory::reallocateSized(p, n);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}
void release(void* p) { secure_memory::freeSized(p); }

}  // namespace

std::string setUpLibgcrypt(void* handle) {
    const auto checkVersion = reinterpret_cast<decltype(&gcry_check_version)>(::dlsym(handle, "gcry_check_version"));
    const auto control = reinterpret_cast<decltype(&gcry_control)>(::dlsym(handle, "gcry_control"));
    const auto setAllocation =
        reinterpret_cast<decltype(&gcry_set_allocation_handler)>(::dlsym(handle, "gcry_set_allocation_handler"));
    if (checkVersion == nullptr) return "no symbol gcry_check_version";
    if (control == nullptr) return "no symbol gcry_control";
    if (setAllocation == nullptr) return "no symbol gcry_set_allocation_handler";
    // Its memory is ours unless something else in the process initialised
    // it first (a test program that calls it itself): blocks it took from
    // the C library must go back there. Until then it makes only constant
    // numbers, never freed.
    if (control(GCRYCTL_ANY_INITIALIZATION_P) == 0) setAllocation(allocate, allocate, isSecret, reallocate, release);
    // The version of the headers this was built with, or a later one: the
    // library's initialisation, which also checks that.
    if (checkVersion(GCRYPT_VERSION) == nullptr) {
        const char* found = checkVersion(nullptr);
        return std::string("version ") + (found != nullptr ? found : "unknown") + " is older than " GCRYPT_VERSION;
    }
    // Without the library's own pool of secure memory: all of its memory is
    // ours, and its contexts are wiped when closed besides.
    control(GCRYCTL_DISABLE_SECMEM, 0);
    control(GCRYCTL_INITIALIZATION_FINISHED, 0);
    return {};
}

}  // namespace mailunwrap::crypto_detail
