// Putting the decrypted entity back into the message, saving the changes
// and writing the whole message out.
#pragma once

#include <vector>

#include "base/byte_buffer.h"
#include "base/streams.h"
#include "mime/mime_message.h"
#include "openpgp/pgp_signature.h"

namespace mailunwrap {

// Rebuilds `message` around the decrypted entity held in `plaintext` (as a
// multipart/signed message with those of `signatures` that still cover its
// first part, signatureFates; unsigned when none does), with the
// Subject that the sender protected inside it (protected_headers.h), saves
// it and writes it to `out`. False, with nothing written, when the signatures
// cannot be re-wrapped.
bool rebuildAndWrite(MimeMessage& message, ByteBuffer& plaintext, const std::vector<PGPSignature>& signatures,
                     OutputStream& out);

}  // namespace mailunwrap
