// A multipart content (RFC 2046 section 5.1): a list of body parts and the
// media type string that carries the boundary.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/streams.h"
#include "mime/byte_range.h"
#include "mime/data_source.h"
#include "mime/mime_part.h"

namespace mailunwrap {

class MimeMultipart : public ContentObject {
public:
    // Over a data source: the body parts are split from its bytes on first
    // need and kept.
    explicit MimeMultipart(std::shared_ptr<const DataSource> source);
    // A new, empty multipart with the given media type string.
    explicit MimeMultipart(std::string contentType);

    const std::string& getContentType() const { return contentType_; }
    // Split failures: HeaderSyntaxFailure for a type that does not parse;
    // MimeFailure "Missing start boundary"; MimeFailure "No inputstream from
    // datasource" or "IO Error" wrapping the data source's I/O failure.
    std::size_t count();
    // Raises IndexFailure outside 0 .. count() - 1.
    std::shared_ptr<MimeBodyPart> bodyPart(std::size_t index);
    void addBodyPart(std::shared_ptr<MimeBodyPart> part);

    // Writes the parts between boundary lines (see writeMultipart).
    void writeTo(OutputStream& out);

private:
    void parse();

    std::shared_ptr<const DataSource> source_;
    std::string contentType_;
    bool parsed_ = false;
    std::vector<std::shared_ptr<MimeBodyPart>> parts_;
};

// Splits a multipart body. boundary is the "boundary" parameter; without
// one the first line that looks like a delimiter is taken as it. Raises
// MimeFailure "Missing start boundary" when no delimiter opens a part.
std::vector<std::shared_ptr<MimeBodyPart>> splitMultipart(const ByteRange& body,
                                                          const std::optional<std::string>& boundary);

}  // namespace mailunwrap
