/*
 * Links the content-handler interface to MimeMultipart. content wraps a data source in a
 * multipart, and writeTo hands writing to the multipart, turning a MimeFailure into an IOFailure.
 */
#include "mime/multipart_content_handler.h"

#include "base/failures.h"
#include "mime/mime_multipart.h"

namespace mailunwrap {

std::shared_ptr<ContentObject> MultipartContentHandler::content(std::shared_ptr<const DataSource> source) {
    return std::make_shared<MimeMultipart>(std::move(source));
}

void MultipartContentHandler::writeTo(ContentObject& obj, const std::string&, OutputStream& out) {
    auto* multipart = dynamic_cast<MimeMultipart*>(&obj);
    if (!multipart) return;
    try {
        multipart->writeTo(out);
    } catch (const MimeFailure& e) {
        throw IOFailure(e.report());
    }
}

}  // namespace mailunwrap
