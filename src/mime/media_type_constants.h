// The media type constants the tool matches input against (no parameters),
// and the rules that set multipart and message content apart.
#pragma once

#include "mime/media_type.h"

namespace mailunwrap::media_types {

// multipart/* : any multipart subtype.
const MediaType& multipart();
const MediaType& multipart_encrypted();
const MediaType& multipart_signed();
const MediaType& application_pgpencrypted();
const MediaType& application_octetstream();

// Content that is its own MIME structure: its body is written as it stands
// and it gets no Content-Transfer-Encoding of its own (RFC 2045 section 6.4,
// RFC 2046 section 5.2.1): multipart/* and message/rfc822. The content
// update and the part writer ask this, so a label is always written as it
// says. Other message/* types are labelled and encoded like any leaf.
bool isComposite(const MediaType& type);

// Content whose transfer encoding is never undone when its body is read:
// multipart/* and every message/* type (RFC 2045 section 6.4 allows them
// only the identity encodings).
bool isNeverTransferDecoded(const MediaType& type);

}  // namespace mailunwrap::media_types
