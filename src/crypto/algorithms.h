// OpenPGP algorithm IDs mapped to the primitives that implement them: nettle's
// hashes and block ciphers, and Tiger from libgcrypt, loaded on first use.
// All use of them goes through here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "crypto/secure_bytes.h"

namespace mailunwrap {

// Symmetric algorithm IDs (RFC 4880 §9.2).
namespace symalgo {
constexpr int kNull = 0;
constexpr int kIdea = 1;
constexpr int kTripleDes = 2;
constexpr int kCast5 = 3;
constexpr int kBlowfish = 4;
constexpr int kSafer = 5;
constexpr int kDes = 6;
constexpr int kAes128 = 7;
constexpr int kAes192 = 8;
constexpr int kAes256 = 9;
constexpr int kTwofish = 10;
}  // namespace symalgo

// Hash algorithm IDs (RFC 4880 §9.4).
namespace hashalgo {
constexpr int kMd5 = 1;
constexpr int kSha1 = 2;
constexpr int kRipemd160 = 3;
constexpr int kMd2 = 5;
constexpr int kTiger192 = 6;
constexpr int kHaval5160 = 7;
constexpr int kSha256 = 8;
constexpr int kSha384 = 9;
constexpr int kSha512 = 10;
constexpr int kSha224 = 11;
}  // namespace hashalgo

// The key size in octets that a passphrase-derived key for symmetric
// algorithm `id` has (IDEA and SAFER included, though no cipher serves them
// here), or 0 for an ID outside 1 to 10.
std::size_t symmetricKeySize(int id);

// A block cipher, encrypting only (CFB needs no more).
class BlockCipher {
public:
    virtual ~BlockCipher() = default;
    // The cipher's name ("AES-128", ...).
    virtual std::string name() const = 0;
    virtual std::size_t blockSize() const = 0;
    // Raises RuntimeFailure with the library's reason for a key it refuses
    // (a length the cipher does not take).
    virtual void setKey(const std::uint8_t* key, std::size_t length) = 0;
    // Encrypts `blocks` whole blocks from in to out, which may be the same.
    virtual void encrypt(const std::uint8_t* in, std::uint8_t* out, std::size_t blocks = 1) const = 0;
};

// A new block cipher for symmetric algorithm `id`, or nullptr when the ID
// names none that is supported here (IDEA, SAFER, unknown IDs). The ID
// alone picks it, the AES variant included: a key of another length than
// the cipher's is refused when it is set.
std::unique_ptr<BlockCipher> createBlockCipher(int id);

// A hash computation.
class Digest {
public:
    virtual ~Digest() = default;
    virtual void update(const std::uint8_t* data, std::size_t n) = 0;
    // The hash of everything given so far; the computation starts over.
    virtual SecureBytes final() = 0;
    virtual std::size_t length() const = 0;
};

// A new digest for hash algorithm `id`, or nullptr when unsupported. MD5,
// SHA-1, RIPEMD-160, MD2, Tiger, SHA-224/256/384/512 are supported. Tiger
// needs libgcrypt: when it cannot be loaded, RuntimeFailure "Tiger needs
// libgcrypt.so.20, which cannot be loaded: <reason>".
std::unique_ptr<Digest> createDigest(int id);
// The same for a hash that cannot be done without (MD5 and SHA-1 of the
// fingerprints, SHA-1 of the integrity checks): RuntimeFailure "<name> is
// not available" instead of nothing.
std::unique_ptr<Digest> requireDigest(int id);

}  // namespace mailunwrap
