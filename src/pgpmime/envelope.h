// Recognition of a PGP/MIME encrypted message (RFC 3156 section 4).
#pragma once

#include <memory>

#include "base/streams.h"
#include "mime/mime_message.h"

namespace mailunwrap {

// The check of checkEnvelope that turned a message away.
enum class EnvelopeRejection {
    None,
    NotMultipartEncrypted,  // the message's media type
    NotPgpProtocol,         // its "protocol" parameter: missing, unparsable or another type
    NotTwoParts,            // the body split into fewer or more parts
    VersionPartType,        // the first part is not application/pgp-encrypted
    VersionNotOne,          // the first part's content does not say "Version: 1"
    PayloadPartType,        // the second part is not application/octet-stream
};

// Checks, in order: the message type is multipart/encrypted; its "protocol"
// parameter is application/pgp-encrypted; the body splits into exactly two
// parts; the first is application/pgp-encrypted and its content reads
// "Version: 1"; the second is application/octet-stream. Returns the second
// (payload) part, kept alive by the message, or nullptr when the message is
// not one to decrypt; `why`, when given, is set to the check that failed
// (None when all passed). MIME failures (a message type that does not
// parse, a body without start delimiter, an undecodable version part)
// propagate.
const MimeBodyPart* checkEnvelope(MimeMessage& message, EnvelopeRejection* why = nullptr);

// The payload part's content with its transfer encoding undone.
std::unique_ptr<InputStream> openPayload(const MimeBodyPart& payload);

}  // namespace mailunwrap
