// Hashes, ciphers, the S2K and RSA signatures for building test data, from
// nettle, libgcrypt (Tiger) and GMP called directly: none of the code under
// test.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <nettle/nettle-meta.h>

#include "support/numbers.h"

namespace mailunwrap::test {

using Bytes = std::vector<std::uint8_t>;

// The hash of `data` by OpenPGP hash ID (1, 2, 3, 5, 6, 8 to 11).
Bytes referenceHash(int hashAlgorithm, const Bytes& data);

// A block cipher by OpenPGP symmetric ID (2, 3, 4, 6 to 10), keyed.
class ReferenceCipher {
public:
    ReferenceCipher(int algorithm, const Bytes& key);
    std::size_t blockSize() const { return blockSize_; }
    // One block.
    void encrypt(const std::uint8_t* in, std::uint8_t* out) const;

private:
    std::size_t blockSize_ = 0;
    std::vector<std::uint8_t> ctx_;
    nettle_cipher_func* encrypt_ = nullptr;
};

// The key length of an OpenPGP symmetric ID, 0 for none here.
std::size_t referenceKeyLength(int algorithm);

// The OpenPGP S2K (RFC 4880 §3.7.1): `keyLength` octets from the salt
// (empty for the simple S2K) and passphrase; `count` 0 hashes them once,
// otherwise that many octets of their repetition (at least once whole).
Bytes referenceS2k(int hashAlgorithm, const Bytes& salt, const std::string& passphrase, std::uint64_t count,
                   std::size_t keyLength);
// The octet count of a coded iteration count.
std::uint64_t decodedCount(int coded);

// An RSASSA-PKCS1-v1_5 signature (RFC 4880 §5.2.2) over `message` with the
// hash `hashAlgorithm`, as k octets.
Bytes rsaSign(const BigInt& n, const BigInt& d, int hashAlgorithm, const Bytes& message);

// The octets of a hex string, or of its pairs; stops at the first other
// character.
Bytes fromHex(const std::string& hex);
std::string toHex(const std::uint8_t* data, std::size_t n);

}  // namespace mailunwrap::test
