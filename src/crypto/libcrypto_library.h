// OpenSSL's libcrypto, loaded on first use (lazy_library.h), as its users
// here share it: one library context that reads no configuration file. For
// the code of this folder.
#pragma once

#include <openssl/types.h>

namespace mailunwrap::crypto_detail {

// The library context that setUpLibcrypto made; nullptr before.
OSSL_LIB_CTX* libcryptoContext();

// Empties the library's error queue, read with `nextError` (its
// ERR_get_error); running out of memory in it raises std::bad_alloc.
void drainLibcryptoErrors(unsigned long (*nextError)());

}  // namespace mailunwrap::crypto_detail
