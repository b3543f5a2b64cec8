// String-to-key specifiers (RFC 4880 §3.7, RFC 9580 §3.7) and the GnuPG
// extension 101 that marks keys whose secret part is absent or kept
// elsewhere.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/streams.h"
#include "crypto/algorithms.h"
#include "crypto/secure_bytes.h"

namespace mailunwrap {

struct S2K {
    static constexpr int kSimple = 0;
    static constexpr int kSalted = 1;
    static constexpr int kSaltedAndIterated = 3;
    // RFC 9580 §3.7.1.4. Read, never used: the memory it asks for is
    // beyond what a delivery filter may take.
    static constexpr int kArgon2 = 4;
    static constexpr int kGnuExtension = 101;
    // Protection modes of the GnuPG extension.
    static constexpr int kGnuDummy = 1;         // no secret part at all
    static constexpr int kGnuDivertToCard = 2;  // secret part on a smartcard

    int type = 0;
    int hashAlgorithm = 0;      // types 0, 1, 3 (Argon2 names no hash)
    std::uint8_t salt[8] = {};  // types 1 and 3
    int codedCount = 0;         // type 3
    // Type 4: the 16-octet salt, the number of passes, the degree of
    // parallelism and the memory size's exponent (2^m KiB).
    std::uint8_t argon2Salt[16] = {};
    int argon2Passes = 0;
    int argon2Parallelism = 0;
    int argon2MemoryExponent = 0;
    bool gnu = false;        // type 101 with the "GNU" marker
    int protectionMode = 0;  // type 101: the mode octet

    // Reads a specifier. Types 0, 1, 3, 4 and 101 are read completely; of
    // any other type only the type and hash octets are known, which is all
    // that is read: such a specifier cannot be used, and says so when it is.
    static S2K read(InputStream& in);

    // The number of octets an iterated and salted S2K hashes (§3.7.1.3).
    std::uint64_t iterationCount() const;
    bool isGnuDummy() const { return gnu && protectionMode == kGnuDummy; }
};

// Derives `keyLength` octets from `passphrase` with `s2k` (RFC 4880
// §3.7.1, hashed by s2kHash); with no specifier, the simple S2K (the legacy
// key of §5.5.3). `digest` is the specifier's hash (MD5 without one).
// Raises OpenPgpFailure "unknown S2K type: N" for a type other than 0, 1
// and 3.
SecureBytes deriveS2KKey(const S2K* s2k, std::string_view passphrase, std::size_t keyLength, Digest& digest);

}  // namespace mailunwrap
