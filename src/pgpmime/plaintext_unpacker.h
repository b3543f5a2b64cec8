// Unpacking the decrypted OpenPGP data: compressed data is opened, literal
// bodies gathered into the plaintext buffer, signatures into the signature
// list, and the integrity check run at the end.
#pragma once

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

// Compressed layers nested deeper than this are refused: a crafted packet
// that decompresses to itself would otherwise nest readers without end.
constexpr int kMaxCompressionDepth = 32;

// Reads `plaintext` to its end. Returns nothing when the data holds
// something other than what a sender writes for an encrypted, possibly
// signed message. Raises OpenPgpFailure when the integrity check fails.
std::optional<UnpackedPlaintext> unpackPlaintext(PlaintextStream& plaintext);

}  // namespace mailunwrap
