// The save step: bringing the content header fields of a part in line with
// its content before it is written.
#pragma once

#include <cstddef>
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

// Multipart content may hold multiparts this many levels deep, the part
// being updated counting as the first level: Postfix's default
// mime_nesting_limit, far beyond what mail programs write. The walk below
// recurses once per level, and each level's split reads that level's whole
// body, so the limit keeps both the stack and the cost (at most this many
// passes over the content) small. message/rfc822 content is not walked.
constexpr std::size_t kMaxMultipartDepth = 100;

// Updates the content header fields of `part` from its data handler, and
// those of every body part of multipart content, recursively. Raises
// HeaderSyntaxFailure when a content type does not parse, the split
// failures of multipart content, and MimeFailure "multipart content nested
// more than 100 levels deep" for a multipart inside kMaxMultipartDepth
// others, found before its body is split; a part that carries its own body
// keeps its header fields. New content gets a Content-Transfer-Encoding, text
// without charset a "charset" parameter, and a part without a Content-Type
// the handler's type.
void updateHeaders(MimePart& part);

// Saves a message: updateHeaders, then "MIME-Version: 1.0" (an existing
// field keeps its place and its spelling), then updateMessageID().
void saveChanges(MimeMessage& message);

}  // namespace mailunwrap
