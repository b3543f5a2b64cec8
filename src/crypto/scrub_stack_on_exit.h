// For the code of this folder: the stack that a function's callees used is
// cleared when the function returns or throws (secure_memory::scrubStack),
// so that what a library left there of a key while it worked (nettle's
// temporary numbers and blocks live on the stack) goes with it. For
// operations on keys, not for the bulk path.
#pragma once

#include "crypto/secure_bytes.h"

namespace mailunwrap::crypto_detail {

class ScrubStackOnExit {
public:
    ScrubStackOnExit() = default;
    ~ScrubStackOnExit() { secure_memory::scrubStack(); }
    ScrubStackOnExit(const ScrubStackOnExit&) = delete;
    ScrubStackOnExit& operator=(const ScrubStackOnExit&) = delete;
};

}  // namespace mailunwrap::crypto_detail
