// mailunwrap-check: explains what the filter makes of the key ring and,
// optionally, of one message, in lines for people or in JSON for scripts.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "check/message_check.h"
#include "check/ring_check.h"
#include "check/warnings.h"

namespace mailunwrap::check {

struct Findings {
    RingFacts ring;
    std::vector<Warning> warnings;
    std::optional<std::string> messageName;  // the file named, or "standard input"
    std::optional<MessageFacts> message;
};

// 0 when the ring has a key the filter can decrypt with and, when a message
// was checked, the filter decrypts it; 1 otherwise.
int exitStatus(const Findings& findings);

std::string textReport(const Findings& findings);
std::string jsonReport(const Findings& findings);

// The program: arguments as main gets them; returns the exit status (2 for
// a usage error).
int checkerMain(int argc, char** argv);

}  // namespace mailunwrap::check
