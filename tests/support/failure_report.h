// The report of the failure a piece of code raises, for comparing with the
// exact text users see.
#pragma once

#include <string>

#include "base/failures.h"

namespace mailunwrap::test {

// The report of the failure `f` raises, or "no failure".
template <typename F>
std::string failureReport(F&& f) {
    try {
        f();
    } catch (const Failure& e) {
        return e.report();
    }
    return "no failure";
}

// The message of the failure of kind E that `f` raises ("" when it has
// none), or "no failure". A failure of another kind is not caught.
template <typename E, typename F>
std::string failureMessage(F&& f) {
    try {
        f();
    } catch (const E& e) {
        return e.message().value_or("");
    }
    return "no failure";
}

}  // namespace mailunwrap::test
