// Header fields protected by encryption. Mail clients that encrypt the
// Subject put a placeholder ("...", "Encrypted Message") in the outer
// header and the real field in the header block of the encrypted entity,
// marked by the entity's Content-Type: protected-headers="v1" (the
// long-standing convention) or hp="..." (RFC 9788).
#pragma once

#include <memory>
#include <string_view>

#include "mime/header_block.h"
#include "mime/mime_part.h"

namespace mailunwrap {

// Whether a Content-Type value marks its part as carrying protected header
// fields: a "protected-headers" parameter with the value "v1", or an "hp"
// parameter with any value (names and "v1" compared ignoring case). A value
// that does not parse marks nothing.
bool marksProtectedHeaders(std::string_view contentType);

// The part whose header block holds the protected fields: the decrypted
// entity when its Content-Type marks it; else, when the entity is
// multipart/signed, its first body part when that one is marked; else
// nullptr. Looking into a multipart/signed entity splits it, which raises
// the split failures of MimeMultipart.
std::shared_ptr<MimeBodyPart> protectedEntity(const std::shared_ptr<MimeBodyPart>& decrypted);

// Sets the Subject of `headers` to the protected entity's Subject value,
// when there is a protected entity and it has a Subject field: in place of
// the first Subject field, or added at the end of the block. Every line
// break in a value from the header reader is CR LF followed by a space or
// tab (a lone CR or LF ends a line there, and only a line that starts with
// a space or tab continues a field), so whatever the inner block held, the
// written Subject is one field. It is not re-folded.
void takeProtectedSubject(HeaderBlock& headers, const std::shared_ptr<MimeBodyPart>& decrypted);

}  // namespace mailunwrap
