// The two parts of a multipart/signed message written by the tool, cut out
// as a mail reader takes them to verify the signatures.
#pragma once

#include <string>

namespace mailunwrap::test {

struct SignedParts {
    std::string first;      // between the first boundary line and the CR LF before the next
    std::string signature;  // the second part's body
};

// Both empty when the output has no boundary parameter or its delimiter
// lines are missing.
SignedParts splitSigned(const std::string& out);

}  // namespace mailunwrap::test
