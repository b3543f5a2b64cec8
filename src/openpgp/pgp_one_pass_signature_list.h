// A run of one-pass signature packets as the object reader returns it.
#pragma once

#include <cstddef>
#include <vector>

#include "base/failures.h"
#include "openpgp/one_pass_signature_packet.h"
#include "openpgp/pgp_object.h"

namespace mailunwrap {

class PGPOnePassSignatureList : public PGPObject {
public:
    explicit PGPOnePassSignatureList(std::vector<OnePassSignaturePacket> ops) : ops_(std::move(ops)) {}
    const char* typeName() const override { return "PGPOnePassSignatureList"; }

    std::size_t size() const { return ops_.size(); }
    bool isEmpty() const { return ops_.empty(); }
    // Raises IndexFailure outside 0 to size() - 1.
    const OnePassSignaturePacket& get(std::size_t i) const {
        if (i >= ops_.size()) throw IndexFailure("Index: " + std::to_string(i) + ", Size: " + std::to_string(ops_.size()));
        return ops_[i];
    }

private:
    std::vector<OnePassSignaturePacket> ops_;
};

}  // namespace mailunwrap
