// One transferable secret key (RFC 4880 §11.2): the primary secret key,
// its secret subkeys, the public subkeys met inside it, and the texts of its
// user IDs (kept for display only: decryption never looks at them).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "openpgp/pgp_object.h"
#include "openpgp/pgp_public_key.h"
#include "openpgp/pgp_secret_key.h"

namespace mailunwrap {

class PGPSecretKeyRing : public PGPObject {
public:
    // `keys` holds the primary key first, then the secret subkeys in file
    // order; it must not be empty.
    PGPSecretKeyRing(std::vector<PGPSecretKey> keys, std::vector<PGPPublicKey> publicSubkeys,
                     std::vector<std::string> userIds = {})
        : keys_(std::move(keys)), publicSubkeys_(std::move(publicSubkeys)), userIds_(std::move(userIds)) {}

    const char* typeName() const override { return "PGPSecretKeyRing"; }

    // The primary key ID: the key ID of the first secret key.
    std::uint64_t primaryKeyId() const { return keys_.front().getKeyID(); }
    const PGPSecretKey& getSecretKey() const { return keys_.front(); }
    // The first secret key, in ring order, with this key ID, or nullptr.
    // Public subkeys are never returned.
    const PGPSecretKey* getSecretKey(std::uint64_t keyId) const;
    // The secret keys in ring order.
    const std::vector<PGPSecretKey>& getSecretKeys() const { return keys_; }
    // Public subkeys found inside the ring; no look-up returns them.
    const std::vector<PGPPublicKey>& extraPublicKeys() const { return publicSubkeys_; }
    // The user ID packets' contents as stored (UTF-8 by RFC 4880 §5.11, but
    // not checked), in file order.
    const std::vector<std::string>& userIds() const { return userIds_; }

private:
    std::vector<PGPSecretKey> keys_;
    std::vector<PGPPublicKey> publicSubkeys_;
    std::vector<std::string> userIds_;
};

}  // namespace mailunwrap
