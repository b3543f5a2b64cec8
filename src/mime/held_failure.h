// A decoder that meets malformed input after it has decoded some octets in
// the same read delivers those octets first and raises the failure on the
// next read, so a reader that reads ahead sees every good octet before it.
#pragma once

#include <cstddef>
#include <exception>

#include "base/failures.h"

namespace mailunwrap {

class HeldFailure {
public:
    // Runs `decode(done)`, which counts the octets it delivers in `done`.
    template <typename Decode>
    std::size_t read(Decode&& decode) {
        if (held_) {
            std::exception_ptr e = held_;
            held_ = nullptr;
            std::rethrow_exception(e);
        }
        std::size_t done = 0;
        try {
            decode(done);
        } catch (const Failure&) {
            if (done == 0) throw;
            held_ = std::current_exception();
        }
        return done;
    }

private:
    std::exception_ptr held_;
};

}  // namespace mailunwrap
