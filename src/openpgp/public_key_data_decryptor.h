// Recovery of the session block of a public-key encrypted session key packet
// (RFC 4880 5.1) with an unlocked private key.
#pragma once

#include <cstdint>
#include <vector>

#include "crypto/secure_bytes.h"
#include "openpgp/pgp_private_key.h"

namespace mailunwrap {

class BcPublicKeyDataDecryptorFactory {
public:
    // The key must outlive the factory.
    explicit BcPublicKeyDataDecryptorFactory(const PGPPrivateKey& key) : key_(key) {}

    // Decrypts the encrypted session key (one value for RSA, two for
    // ElGamal, each as its octets) and returns the decoded session block:
    // the symmetric algorithm octet, the session key and its 2-octet
    // checksum. The checksum is not checked here.
    SecureBytes recoverSessionData(int keyAlgorithm, const std::vector<std::vector<std::uint8_t>>& encSessionKey) const;

private:
    const PGPPrivateKey& key_;
};

}  // namespace mailunwrap
