// An unlocked secret key: its public key part and its secret values
// (RFC 4880 §5.5.3, RFC 9580 §5.5.5).
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "crypto/ecdh.h"
#include "crypto/secure_bytes.h"

namespace mailunwrap {

namespace pkalgo {
constexpr int kRsaGeneral = 1;
constexpr int kRsaEncrypt = 2;
constexpr int kRsaSign = 3;
constexpr int kElGamalEncrypt = 16;
constexpr int kDsa = 17;
constexpr int kEcdh = 18;
constexpr int kEcdsa = 19;
constexpr int kElGamalGeneral = 20;
// Signing only: EdDSA with MPIs (the form GnuPG writes), and Ed25519 and
// Ed448 with fixed-size fields (RFC 9580 §5.5.5.9, §5.5.5.10).
constexpr int kEdDsa = 22;
// Encryption only, with fixed-size fields (RFC 9580 §5.5.5.7, §5.5.5.8).
constexpr int kX25519 = 25;
constexpr int kX448 = 26;
constexpr int kEd25519 = 27;
constexpr int kEd448 = 28;
}  // namespace pkalgo

struct PGPPrivateKey {
    std::uint64_t keyId = 0;
    int algorithm = 0;  // public key algorithm ID
    int version = 0;    // of the key packet: 2, 3, 4 or 6
    // The key's own fingerprint: 16 octets (MD5) for versions 2 and 3, 20
    // (SHA-1) for version 4, 32 (SHA-256) for version 6.
    std::vector<std::uint8_t> fingerprint;

    // The numbers, each as its octets without leading zero octets
    // (openpgp/mpi.h); the secret ones, and p and q, in secure memory.
    // RSA (1, 2, 3): public n, e; secret d, p, q and u = p^-1 mod q.
    std::vector<std::uint8_t> n, e;
    SecureBytes d, p, q, u;
    // DSA (17) and ElGamal (16, 20): public prime p (in `p`), DSA subgroup
    // order q (in `q`), generator g, public value y; secret exponent x.
    std::vector<std::uint8_t> g, y;
    SecureBytes x;

    // ECDH (18), X25519 (25) and X448 (26): the curve the shared secret is
    // computed on (kCurve25519 for ECDH on Curve25519Legacy and for X25519,
    // kX448 for X448). Absent for every other key.
    std::optional<EcdhCurve> curve;
    // The secret scalar as ecdhSharedSecret takes it: the native
    // (little-endian) octets for kCurve25519 and kX448 (for ECDH on
    // Curve25519Legacy, the stored MPI left-padded to 32 octets and
    // reversed), big-endian for the NIST and brainpool curves.
    SecureBytes ecScalar;
    // The recipient's public key as ecdhSharedSecret takes a point:
    // 0x04 || x || y for the NIST and brainpool curves, the native 32 or 56
    // octets for kCurve25519 and kX448 (for ECDH on Curve25519Legacy, the
    // stored point without its 0x40 prefix).
    std::vector<std::uint8_t> ecPublic;
    // ECDH (18) only: the curve OID's octets as the key stores them (no
    // length octet), and the KDF parameters' hash and key-wrap cipher IDs
    // (RFC 9580 §11.5).
    std::vector<std::uint8_t> curveOid;
    int kdfHash = 0;
    int kdfCipher = 0;

    bool isRsa() const {
        return algorithm == pkalgo::kRsaGeneral || algorithm == pkalgo::kRsaEncrypt || algorithm == pkalgo::kRsaSign;
    }
    bool isElGamal() const { return algorithm == pkalgo::kElGamalEncrypt || algorithm == pkalgo::kElGamalGeneral; }
    // ECDH, X25519 or X448: a key whose session keys are wrapped with a
    // shared secret.
    bool isEcdh() const { return curve.has_value(); }
};

}  // namespace mailunwrap
