// The content handler for multipart/* content.
#pragma once

#include "mime/data_source.h"

namespace mailunwrap {

class MultipartContentHandler : public ContentHandler {
public:
    // A multipart over the data source, split on first need.
    std::shared_ptr<ContentObject> content(std::shared_ptr<const DataSource> source) override;
    // Writes a multipart; any other object writes nothing. A MimeFailure
    // becomes an IOFailure whose message is the failure's whole report.
    void writeTo(ContentObject& obj, const std::string& type, OutputStream& out) override;
};

}  // namespace mailunwrap
