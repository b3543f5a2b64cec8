#include "rebuild/my_command_map.h"

#include "mime/media_type_constants.h"
#include "mime/multipart_content_handler.h"

namespace mailunwrap {

std::shared_ptr<ContentHandler> MyCommandMap::createDataContentHandler(const std::string& mimeType) {
    if (media_types::multipart().match(std::optional<std::string_view>(mimeType)))
        return std::make_shared<MultipartContentHandler>();
    return MailcapCommandMap::createDataContentHandler(mimeType);
}

}  // namespace mailunwrap
