// Secret key rings by primary key ID.
#pragma once

#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

#include "openpgp/pgp_secret_key_ring.h"

namespace mailunwrap {

class PGPSecretKeyRingCollection {
public:
    // Puts `ring` under its primary key ID. A ring already there under the
    // same ID is replaced and no longer reachable.
    void add(std::unique_ptr<PGPSecretKeyRing> ring);

    // Every ring once. The order is that of the first appearance of each
    // primary key ID: a ring that replaced an earlier one with the same ID
    // takes that ring's place. It never changes once loading is done.
    std::vector<const PGPSecretKeyRing*> getKeyRings() const;
    // The ring under this primary key ID, or nullptr.
    const PGPSecretKeyRing* secretKeyRing(std::uint64_t primaryKeyId) const;
    std::size_t size() const { return rings_.size(); }

private:
    std::vector<std::unique_ptr<PGPSecretKeyRing>> rings_;
    std::unordered_map<std::uint64_t, std::size_t> index_;
};

}  // namespace mailunwrap
