// One transferable public key (RFC 4880 §11.1): the primary public key and
// its public subkeys.
#pragma once

#include <cstdint>
#include <vector>

#include "openpgp/pgp_object.h"
#include "openpgp/pgp_public_key.h"

namespace mailunwrap {

class PGPPublicKeyRing : public PGPObject {
public:
    // `keys` holds the primary key first; it must not be empty.
    explicit PGPPublicKeyRing(std::vector<PGPPublicKey> keys) : keys_(std::move(keys)) {}

    const char* typeName() const override { return "PGPPublicKeyRing"; }

    const PGPPublicKey& publicKey() const { return keys_.front(); }
    const std::vector<PGPPublicKey>& publicKeys() const { return keys_; }

private:
    std::vector<PGPPublicKey> keys_;
};

}  // namespace mailunwrap
