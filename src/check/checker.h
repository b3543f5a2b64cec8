// mailunwrap-check: explains what the filter makes of the key ring and,
// optionally, of one message, in lines for people or in JSON for scripts.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "check/message_check.h"
#include "check/ring_check.h"
#include "check/warnings.h"

namespace mailunwrap::check {

// Whether the secret memory of the check's run (the ring loaded, every key
// unlocked, the message decrypted) could all be locked into memory under
// the limit on locked memory (ulimit -l), as a run of the filter needs it.
struct MemoryFacts {
    bool locked = false;
    std::optional<std::uint64_t> limit;  // the soft limit in octets; absent: unlimited
};

// The facts of this process, once its work is done.
MemoryFacts memoryFacts();

// The line's words and code: "memory-locked" or "memory-not-locked".
Reason memoryReason(const MemoryFacts& memory);

struct Findings {
    RingFacts ring;
    std::vector<Warning> warnings;
    std::optional<std::string> messageName;  // the file named, or "standard input"
    std::optional<MessageFacts> message;
    std::optional<MemoryFacts> memory;  // absent: not said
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
