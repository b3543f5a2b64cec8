// The save step: bringing the content header fields of a part in line with
// its content before it is written.
#pragma once

#include <string>

namespace mailunwrap {

class DataHandler;
class MediaType;
class MimeMessage;
class MimePart;

// The Content-Transfer-Encoding for new content of media type `type` held
// by `handler`. A handler without a name has its bytes scanned as they are
// read (a read failure ends the scan and the bytes seen so far decide); a
// named one ("" counts) also sends text in a charset that does not write
// CR LF as 0D 0A, and long-lined non-text, differently, and gets "base64"
// when its bytes cannot all be read. Never raises a read failure: such
// failures come again when the content is written.
std::string chooseContentEncoding(const DataHandler& handler, const MediaType& type);

// Updates the content header fields of `part` from its data handler, and
// those of every body part of multipart content, recursively. Raises
// HeaderSyntaxFailure when a content type does not parse and the split
// failures of multipart content; a part that carries its own body keeps
// its header fields. New content gets a Content-Transfer-Encoding, text
// without charset a "charset" parameter, and a part without a Content-Type
// the handler's type.
void updateHeaders(MimePart& part);

// Saves a message: updateHeaders, then "MIME-Version: 1.0" (an existing
// field keeps its place and its spelling), then updateMessageID().
void saveChanges(MimeMessage& message);

}  // namespace mailunwrap
