#include "openpgp/pgp_secret_key_ring.h"

namespace mailunwrap {

const PGPSecretKey* PGPSecretKeyRing::getSecretKey(std::uint64_t keyId) const {
    for (const auto& k : keys_)
        if (k.getKeyID() == keyId) return &k;
    return nullptr;
}

}  // namespace mailunwrap
