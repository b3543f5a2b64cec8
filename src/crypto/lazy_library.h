// Shared libraries loaded on first use: only the runs that need one of
// their algorithms pay for loading them. Each is opened by its SONAME
// (never a path taken from the environment) and all the symbols used from
// it are looked up at once, so that a library that lacks one counts as
// missing. For the code of this folder.
#pragma once

#include <initializer_list>
#include <memory>
#include <vector>

#include "crypto/algorithms.h"

namespace mailunwrap::crypto_detail {

// The SONAMEs, also listed in the package's dependencies by hand.
inline constexpr const char* kLibgcrypt = "libgcrypt.so.20";
inline constexpr const char* kLibcrypto = "libcrypto.so.3";

// The addresses of `symbols` in the library `soname`, in their order,
// loading it on the first call. A library that cannot be loaded, or lacks
// one of the symbols, raises RuntimeFailure "<algorithm> needs <soname>,
// which cannot be loaded: <reason>"; a later call tries again.
const std::vector<void*>& lazySymbols(const char* soname, std::initializer_list<const char*> symbols,
                                      const char* algorithm);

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

}  // namespace mailunwrap::crypto_detail
