// The content-handler registry the tool installs: every multipart/* type,
// whatever its subtype, gets the multipart content handler.
#pragma once

#include "mime/data_source.h"

namespace mailunwrap {

class MyCommandMap : public MailcapCommandMap {
public:
    MyCommandMap() = default;
    // A new multipart content handler when mimeType parses and matches
    // multipart/*; otherwise the base registry's answer.
    std::shared_ptr<ContentHandler> createDataContentHandler(const std::string& mimeType) override;
};

}  // namespace mailunwrap
