// A run of packets of one kind as the object reader returns it.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "base/failures.h"
#include "openpgp/pgp_object.h"

namespace mailunwrap {

template <class T>
class PGPPacketList : public PGPObject {
public:
    using Item = T;
    explicit PGPPacketList(std::vector<T> items) : items_(std::move(items)) {}

    std::size_t size() const { return items_.size(); }
    bool isEmpty() const { return items_.empty(); }
    // Raises IndexFailure outside 0 to size() - 1.
    const T& get(std::size_t i) const {
        if (i >= items_.size())
            throw IndexFailure("Index: " + std::to_string(i) + ", Size: " + std::to_string(items_.size()));
        return items_[i];
    }

private:
    std::vector<T> items_;
};

}  // namespace mailunwrap
