// A reason given in words, with a stable code beside it for scripts (the
// words may change; the code does not).
#pragma once

#include <string>

namespace mailunwrap::check {

struct Reason {
    std::string code;   // lower case words joined by "-": "passphrase", "not-in-ring", ...
    std::string words;  // for people

    bool empty() const { return code.empty(); }
};

}  // namespace mailunwrap::check
