#include "openpgp/pgp_secret_key_ring_collection.h"

namespace mailunwrap {

void PGPSecretKeyRingCollection::add(std::unique_ptr<PGPSecretKeyRing> ring) {
    std::uint64_t id = ring->primaryKeyId();
    auto it = index_.find(id);
    if (it != index_.end()) {
        rings_[it->second] = std::move(ring);
    } else {
        index_.emplace(id, rings_.size());
        rings_.push_back(std::move(ring));
    }
}

std::vector<const PGPSecretKeyRing*> PGPSecretKeyRingCollection::getKeyRings() const {
    std::vector<const PGPSecretKeyRing*> out;
    out.reserve(rings_.size());
    for (const auto& r : rings_) out.push_back(r.get());
    return out;
}

const PGPSecretKeyRing* PGPSecretKeyRingCollection::secretKeyRing(std::uint64_t primaryKeyId) const {
    auto it = index_.find(primaryKeyId);
    return it == index_.end() ? nullptr : rings_[it->second].get();
}

}  // namespace mailunwrap
