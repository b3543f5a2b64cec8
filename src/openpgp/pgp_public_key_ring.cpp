#include "openpgp/pgp_public_key_ring.h"

namespace mailunwrap {

const PGPPublicKey* PGPPublicKeyRing::getPublicKey(std::uint64_t keyId) const {
    for (const auto& k : keys_)
        if (k.getKeyID() == keyId) return &k;
    return nullptr;
}

}  // namespace mailunwrap
