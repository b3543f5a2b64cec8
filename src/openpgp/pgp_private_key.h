// An unlocked secret key: its public key part and its secret values
// (RFC 4880 §5.5.3).
#pragma once

#include <cstdint>
#include <vector>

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
constexpr int kEd25519 = 27;
constexpr int kEd448 = 28;
}  // namespace pkalgo

struct PGPPrivateKey {
    std::uint64_t keyId = 0;
    int algorithm = 0;  // public key algorithm ID

    // The numbers, each as its octets without leading zero octets
    // (openpgp/mpi.h); the secret ones, and p and q, in secure memory.
    // RSA (1, 2, 3): public n, e; secret d, p, q and u = p^-1 mod q.
    std::vector<std::uint8_t> n, e;
    SecureBytes d, p, q, u;
    // DSA (17) and ElGamal (16, 20): public prime p (in `p`), DSA subgroup
    // order q (in `q`), generator g, public value y; secret exponent x.
    std::vector<std::uint8_t> g, y;
    SecureBytes x;

    bool isRsa() const {
        return algorithm == pkalgo::kRsaGeneral || algorithm == pkalgo::kRsaEncrypt || algorithm == pkalgo::kRsaSign;
    }
    bool isElGamal() const { return algorithm == pkalgo::kElGamalEncrypt || algorithm == pkalgo::kElGamalGeneral; }
};

}  // namespace mailunwrap
