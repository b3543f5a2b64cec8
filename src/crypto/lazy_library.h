// Shared libraries loaded on first use: only the runs that need one of
// their algorithms pay for loading them. Each is opened by its SONAME
// (never a path taken from the environment), once, and set up once for all
// its users; each user looks up the symbols it needs at once, so that a
// library that lacks one counts as missing for that user. For the code of
// this folder.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "crypto/aead.h"
#include "crypto/algorithms.h"

namespace mailunwrap::crypto_detail {

// The SONAMEs, also listed in the package's dependencies by hand.
inline constexpr const char* kLibgcrypt = "libgcrypt.so.20";
inline constexpr const char* kLibcrypto = "libcrypto.so.3";

// The addresses of `symbols` in the library `soname`, in their order. The
// library is opened on the first call for any user and set up then (the
// set-up of kLibgcrypt and kLibcrypto below); each set of symbols is looked
// up on its first call. A library that cannot be opened or set up, or lacks
// one of the symbols, raises RuntimeFailure "<algorithm> needs <soname>,
// which cannot be loaded: <reason>"; a later call tries again.
const std::vector<void*>& lazySymbols(const char* soname, std::initializer_list<const char*> symbols,
                                      const char* algorithm);

// The address at `index` of what lazySymbols gave, as the function type F.
template <class F>
F symbolAt(const std::vector<void*>& symbols, std::size_t index) {
    return reinterpret_cast<F>(symbols.at(index));
}

// The one-time set-up of a library just opened at `handle` (looked up in it
// with dlsym): "" when it can be used, otherwise why not. Run once for each
// library, under the loader's lock, before any symbol of it is handed out.
std::string setUpLibgcrypt(void* handle);  // gcrypt_library.cpp
std::string setUpLibcrypto(void* handle);  // libcrypto_library.cpp

// For tests: while it lives, lazySymbols loads `replacement` where it is
// asked for `soname` (a name that does not exist shows the report of a
// missing library).
class LibraryNameForTesting {
public:
    LibraryNameForTesting(const char* soname, const char* replacement);
    ~LibraryNameForTesting();
    LibraryNameForTesting(const LibraryNameForTesting&) = delete;
    LibraryNameForTesting& operator=(const LibraryNameForTesting&) = delete;
};

// Tiger/192 as OpenPGP has it (libgcrypt's GCRY_MD_TIGER1), from libgcrypt.
std::unique_ptr<Digest> createTiger();

// OCB over AES (symalgo 7, 8, 9) keyed with `key`, of the algorithm's
// length, from libgcrypt (ocb.cpp).
std::unique_ptr<AeadCipher> createOcb(int symAlgorithm, std::span<const std::uint8_t> key);

}  // namespace mailunwrap::crypto_detail
