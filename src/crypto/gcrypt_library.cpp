// The one-time set-up of libgcrypt, loaded on first use, for all its users
// here (Tiger in the S2K, OCB).
#include <dlfcn.h>
#include <gcrypt.h>

#include <string>

#include "crypto/lazy_library.h"

namespace mailunwrap::crypto_detail {

std::string setUpLibgcrypt(void* handle) {
    const auto checkVersion = reinterpret_cast<decltype(&gcry_check_version)>(::dlsym(handle, "gcry_check_version"));
    const auto control = reinterpret_cast<decltype(&gcry_control)>(::dlsym(handle, "gcry_control"));
    if (checkVersion == nullptr) return "no symbol gcry_check_version";
    if (control == nullptr) return "no symbol gcry_control";
    // The version of the headers this was built with, or a later one: the
    // library's initialisation, which also checks that.
    if (checkVersion(GCRYPT_VERSION) == nullptr) {
        const char* found = checkVersion(nullptr);
        return std::string("version ") + (found != nullptr ? found : "unknown") + " is older than " GCRYPT_VERSION;
    }
    // Without the library's pool of secure memory: its contexts are wiped
    // when closed, and what comes out of it goes into ours.
    control(GCRYCTL_DISABLE_SECMEM, 0);
    control(GCRYCTL_INITIALIZATION_FINISHED, 0);
    return {};
}

}  // namespace mailunwrap::crypto_detail
