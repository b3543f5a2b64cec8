// Key packets of today's kinds for tests, for the shapes and malformations
// real software does not write: version 6 bodies, ECDH on the legacy
// Curve25519 OID and on NIST and brainpool curves, X25519, X448, and secret
// parts stored in the clear or under the protections the filter only
// reports (AEAD, Argon2). Key pairs come from nettle (X25519, X448) and
// OpenSSL (the other curves), called directly.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace mailunwrap::test {

using Bytes = std::vector<std::uint8_t>;

// A key pair as key packets store it.
struct ModernKeyPair {
    int algorithm = 0;  // 18 (ECDH), 22 (EdDSA), 25, 26, 27, 28
    std::string oid;    // 18 and 22: the curve's dotted OID
    // 18 and 22: the point as its MPI holds it (0x04 || x || y, or 0x40 and
    // the native octets); 25 to 28: the native public key.
    Bytes publicValue;
    // The secret as ecdhSharedSecret takes it: native octets for X25519,
    // X448 and Curve25519Legacy, big-endian without leading zeros for the
    // NIST and brainpool curves.
    Bytes scalar;
    // The secret fields as the packet stores them: an MPI for 18 and 22
    // (Curve25519Legacy: the native octets reversed), the native octets for
    // 25 to 28.
    Bytes secretFields;
};

// X25519 (25) and X448 (26), from nettle.
ModernKeyPair x25519Pair();
ModernKeyPair x448Pair();
// ECDH (18) on Curve25519Legacy. `highOctetZero`: the native scalar's last
// octet is 0, so that its MPI is 31 octets long (as an implementation that
// stores the scalar unclamped may write it).
ModernKeyPair legacyCurve25519Pair(bool highOctetZero = false);
// ECDH (18) on a NIST or brainpool curve by OpenSSL's short name
// ("prime256v1", "brainpoolP384r1", ...).
ModernKeyPair weierstrassEcdhPair(const std::string& curve);
// Signing keys: EdDSA (22) on Ed25519Legacy, Ed25519 (27), Ed448 (28),
// with random octets of the right lengths (nothing signs with them).
ModernKeyPair signingPair(int algorithm);

// The algorithm-specific public fields of a pair: for 18 and 22 the OID
// (length octet first) and the point's MPI, then for 18 `kdf` (size octet
// first); the native octets for 25 to 28.
Bytes keyMaterial(const ModernKeyPair& key, const Bytes& kdf = {3, 1, 8, 7});

// A public key packet body of version 4 or 6 around `material`; version 6
// puts the material's length in four octets before it (`lengthDelta` added
// to it, to make it wrong).
Bytes modernPublicKeyBody(int version, int algorithm, const Bytes& material, long lengthDelta = 0,
                          std::uint32_t created = 1577836800);

// SHA-256 over 0x9B, the body's length in four octets and the body.
Bytes v6Fingerprint(const Bytes& publicBody);

enum class Locking {
    None,             // usage 0: v4 with its 2-octet checksum, v6 without
    EmptyPassphrase,  // usage 254, AES-128, iterated and salted SHA-256, empty passphrase
    Passphrase,       // the same under the passphrase "secret"
    Aead,             // usage 253, AES-256 OCB, Argon2 (random data: never opened)
    Argon2,           // usage 254, AES-256, Argon2 (random data)
};

// A secret key packet body: `publicBody`, then `secretFields` stored as
// `locking` says, in the layout of the body's version (RFC 9580 §5.5.3).
Bytes modernSecretKeyBody(const Bytes& publicBody, const Bytes& secretFields, Locking locking = Locking::None);

}  // namespace mailunwrap::test
