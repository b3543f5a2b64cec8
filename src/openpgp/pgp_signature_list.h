// A run of signature packets as the object reader returns it.
#pragma once

#include <cstddef>
#include <vector>

#include "base/failures.h"
#include "openpgp/pgp_object.h"
#include "openpgp/pgp_signature.h"

namespace mailunwrap {

class PGPSignatureList : public PGPObject {
public:
    explicit PGPSignatureList(std::vector<PGPSignature> sigs) : sigs_(std::move(sigs)) {}
    const char* typeName() const override { return "PGPSignatureList"; }

    std::size_t size() const { return sigs_.size(); }
    bool isEmpty() const { return sigs_.empty(); }
    // Raises IndexFailure outside 0 to size() - 1.
    const PGPSignature& get(std::size_t i) const {
        if (i >= sigs_.size()) throw IndexFailure("Index: " + std::to_string(i) + ", Size: " + std::to_string(sigs_.size()));
        return sigs_[i];
    }

private:
    std::vector<PGPSignature> sigs_;
};

}  // namespace mailunwrap
