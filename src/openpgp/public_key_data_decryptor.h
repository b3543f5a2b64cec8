// Recovery of the session block of a public-key encrypted session key packet
// (RFC 4880 5.1) with an unlocked private key.
#pragma once

#include <cstdint>
#include <vector>

#include <botan/bigint.h>
#include <botan/secmem.h>

#include "openpgp/pgp_private_key.h"

namespace mailunwrap {

class BcPublicKeyDataDecryptorFactory {
public:
    // The key must outlive the factory.
    explicit BcPublicKeyDataDecryptorFactory(const PGPPrivateKey& key) : key_(key) {}

    // Decrypts the encrypted session key (one value for RSA, two for
    // ElGamal) and returns the decoded session block: the symmetric
    // algorithm octet, the session key and its 2-octet checksum. The
    // checksum is not checked here.
    Botan::secure_vector<std::uint8_t> recoverSessionData(int keyAlgorithm,
                                                          const std::vector<Botan::BigInt>& encSessionKey) const;

private:
    Botan::BigInt rsaDecrypt(const Botan::BigInt& c) const;
    Botan::BigInt elGamalDecrypt(const Botan::BigInt& c1, const Botan::BigInt& c2) const;

    const PGPPrivateKey& key_;
};

}  // namespace mailunwrap
