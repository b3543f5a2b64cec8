// Recognition of a PGP/MIME encrypted message (RFC 3156 section 4).
#pragma once

#include <memory>

#include "base/streams.h"
#include "mime/mime_message.h"

namespace mailunwrap {

// Checks, in order: the message type is multipart/encrypted; its "protocol"
// parameter is application/pgp-encrypted; the body splits into exactly two
// parts; the first is application/pgp-encrypted and its content reads
// "Version: 1"; the second is application/octet-stream. Returns the second
// (payload) part, kept alive by the message, or nullptr when the message is
// not one to decrypt. MIME failures (a message type that does not parse, a
// body without start delimiter, an undecodable version part) propagate.
const MimeBodyPart* checkEnvelope(MimeMessage& message);

// The payload part's content with its transfer encoding undone.
std::unique_ptr<InputStream> openPayload(const MimeBodyPart& payload);

}  // namespace mailunwrap
