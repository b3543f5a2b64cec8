// Running the rebuild on a message and a decrypted entity, for tests.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "openpgp/pgp_signature.h"

namespace mailunwrap::test {

struct RebuildOutcome {
    bool result = false;
    std::string output;                  // everything written, also before a failure
    std::optional<std::string> failure;  // the failure's report, when one was raised
};

// Installs the tool's content-handler registry, parses `input` as the
// message, rebuilds it around `plaintext` and writes it.
RebuildOutcome runRebuild(const std::string& input, const std::string& plaintext,
                          const std::vector<PGPSignature>& signatures = {});

// A signature parsed from a file under tests/data/objects/ (gpg's detached
// signatures are binary, type 0x00), with its type octet made `type` when
// one is given.
PGPSignature signatureFile(const std::string& name, std::optional<int> type = std::nullopt);
// A minimal version 4 signature packet (no subpackets, one small MPI)
// with the given hash algorithm and signature type: text (0x01) unless
// told otherwise, which is kept over an entity with LF line ends.
PGPSignature minimalSignature(int hashAlgorithm, int type = 0x01);

// The default envelope: a From field, a Message-ID, the multipart/encrypted
// Content-Type and a body that plays no part in the rebuild.
std::string envelope(const std::string& headerLines);

}  // namespace mailunwrap::test
