// The data source over a part's own body: its media type, its file name and
// its content with the transfer encoding undone (kept as it is for
// multipart/* and message/* content).
#pragma once

#include <optional>
#include <string>

#include "mime/byte_range.h"
#include "mime/data_source.h"

namespace mailunwrap {

class MimePart;

class MimePartDataSource : public DataSource {
public:
    // Takes what it needs from the part now; the part need not outlive it.
    explicit MimePartDataSource(const MimePart& part);

    std::string getContentType() const override { return contentType_; }
    std::optional<std::string> getName() const override { return name_; }
    // Raises IOFailure when the Content-Transfer-Encoding cannot be
    // tokenised or names an unknown encoding.
    std::unique_ptr<InputStream> getInputStream() const override;
    // Raises IOFailure: the source is read-only.
    std::unique_ptr<OutputStream> getOutputStream() override;
    std::optional<ByteRange> heldBytes() const override;

private:
    // The encoding to undo, absent when the bytes pass unchanged.
    std::optional<std::string> effectiveEncoding() const;

    std::string contentType_;
    std::optional<std::string> name_;
    std::optional<std::string> transferEncoding_;  // the raw field value
    ByteRange body_;
};

}  // namespace mailunwrap
