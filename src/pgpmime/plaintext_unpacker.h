// Unpacking the decrypted OpenPGP data: compressed data is opened, literal
// bodies gathered into the plaintext buffer, signatures into the signature
// list, and the integrity check run at the end.
#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "base/byte_buffer.h"
#include "openpgp/pgp_signature.h"
#include "openpgp/plaintext_stream.h"

namespace mailunwrap {

struct UnpackedPlaintext {
    ByteBuffer plaintext;
    std::vector<PGPSignature> signatures;
};

// Takes `plaintext` over and reads it to its end. Returns nothing when the
// data holds something other than what a sender writes for an encrypted,
// possibly signed message. Raises OpenPgpFailure when the integrity check
// fails, and when compressed data is nested more than kMaxCompressionDepth
// levels deep.
std::optional<UnpackedPlaintext> unpackPlaintext(std::unique_ptr<PlaintextStream> plaintext);

}  // namespace mailunwrap
