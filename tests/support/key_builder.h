// Builds OpenPGP key packets for tests, with the reference primitives only, for the
// key shapes gpg does not make: version 3 keys, keys protected under the
// empty passphrase with a chosen S2K, cipher and usage, stubs, EC keys on
// chosen curves, and damaged ones.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "support/numbers.h"

namespace mailunwrap::test {

using Bytes = std::vector<std::uint8_t>;

struct RsaMaterial {
    BigInt n, e, d, p, q, u;  // u = p^-1 mod q
    std::vector<BigInt> publicMpis() const { return {n, e}; }
    std::vector<BigInt> secretMpis() const { return {d, p, q, u}; }
};
// A 1024-bit RSA key, generated once per process for each index.
const RsaMaterial& testRsaKey(int index = 0);

// How the secret part is stored.
struct Protection {
    int usage = 0;          // 0, 254, 255, or a legacy symmetric algorithm ID
    int symAlgorithm = 0;   // for usages 254 and 255
    int s2kType = 3;        // 0, 1 or 3; anything else is written as type + hash
    int hashAlgorithm = 2;  // SHA-1
    int codedCount = 0x60;  // iterated S2K: 65536 octets
    std::string passphrase;
    bool corruptCheck = false;  // flip the last octet of the check value
};

// A public key packet body: version 2/3 (with valid days 0) or 4.
Bytes publicKeyBody(int version, int algorithm, const std::vector<BigInt>& mpis,
                    std::uint32_t time = 0x5f000000);
// An EC public key body (RFC 6637): OID contents, point, and for ECDH the
// KDF field as given (size octet first).
Bytes ecPublicKeyBody(int algorithm, const Bytes& oidContents, const BigInt& point, const Bytes& kdf = {});
// DER contents octets of a dotted OID.
Bytes oidContents(const std::string& dotted);

// A secret key packet body: the public body, then the secret MPIs stored
// as `protection` says (§5.5.3; versions 2 and 3 encrypt MPI by MPI).
Bytes secretKeyBody(const Bytes& publicBody, const std::vector<BigInt>& secrets, const Protection& protection);
// A GnuPG stub (S2K 101, mode 1): no IV, no secret data.
Bytes stubSecretKeyBody(const Bytes& publicBody);

// The version 4 key ID of a public key body.
std::uint64_t v4KeyId(const Bytes& publicBody);

}  // namespace mailunwrap::test
