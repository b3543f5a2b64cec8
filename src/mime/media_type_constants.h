// The media type constants the tool matches input against (no parameters).
#pragma once

#include "mime/media_type.h"

namespace mailunwrap::media_types {

// multipart/* : any multipart subtype.
const MediaType& multipart();
const MediaType& multipart_encrypted();
const MediaType& multipart_signed();
const MediaType& application_pgpencrypted();
const MediaType& application_octetstream();

}  // namespace mailunwrap::media_types
