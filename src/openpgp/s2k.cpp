#include "openpgp/s2k.h"

#include <span>

#include "base/failures.h"
#include "crypto/s2k_hash.h"

namespace mailunwrap {

S2K S2K::read(InputStream& in) {
    S2K s;
    s.type = readOctet(in);
    if (s.type == kArgon2) {
        readExactly(in, s.argon2Salt, sizeof s.argon2Salt);
        s.argon2Passes = readOctet(in);
        s.argon2Parallelism = readOctet(in);
        s.argon2MemoryExponent = readOctet(in);
        return s;
    }
    s.hashAlgorithm = readOctet(in);
    switch (s.type) {
    case kSimple: break;
    case kSalted: readExactly(in, s.salt, sizeof s.salt); break;
    case kSaltedAndIterated:
        readExactly(in, s.salt, sizeof s.salt);
        s.codedCount = readOctet(in);
        break;
    case kGnuExtension: {
        std::uint8_t marker[3];
        readExactly(in, marker, 3);
        s.protectionMode = readOctet(in);
        s.gnu = marker[0] == 'G' && marker[1] == 'N' && marker[2] == 'U';
        break;
    }
    default: break;
    }
    return s;
}

std::uint64_t S2K::iterationCount() const {
    return std::uint64_t{16 + (static_cast<unsigned>(codedCount) & 15)}
           << ((static_cast<unsigned>(codedCount) >> 4) + 6);
}

SecureBytes deriveS2KKey(const S2K* s2k, std::string_view passphrase, std::size_t keyLength, Digest& digest) {
    int type = s2k ? s2k->type : S2K::kSimple;
    if (type != S2K::kSimple && type != S2K::kSalted && type != S2K::kSaltedAndIterated)
        throw OpenPgpFailure("unknown S2K type: " + std::to_string(type));
    std::span<const std::uint8_t> salt;
    if (type != S2K::kSimple) salt = s2k->salt;
    const std::uint64_t count = type == S2K::kSaltedAndIterated ? s2k->iterationCount() : 0;
    return s2kHash(digest, salt, passphrase, count, keyLength);
}

}  // namespace mailunwrap
