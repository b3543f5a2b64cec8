// Writing parts and multiparts to a byte stream: header lines, an empty
// line, then the content, every line of the MIME structure ended by CR LF.
#pragma once

#include "base/streams.h"

namespace mailunwrap {

class MimePart;
class MimeMultipart;

// Writes each visible header entry's text followed by CR LF, then CR LF,
// then the content: the own body unchanged, or the data handler's content
// passed through the part's Content-Transfer-Encoding (none for multipart/*
// and message/rfc822 content). Flushes `out` at the end.
// Raises IOFailure for an encoding that cannot be written ("Unknown
// encoding: <name>") or whose field does not tokenise; failures of the
// content (decoding, splitting) come while the body is written.
void writePart(const MimePart& part, OutputStream& out);

// Writes the body parts of `multipart`, each after "--" boundary CR LF and
// followed by CR LF, then "--" boundary "--" CR LF. The boundary is the
// "boundary" parameter of the multipart's media type string. Split and
// type failures propagate as they are (MimeFailure, HeaderSyntaxFailure).
void writeMultipart(MimeMultipart& multipart, OutputStream& out);

}  // namespace mailunwrap
