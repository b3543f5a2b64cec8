#include "rebuild/protected_headers.h"

#include <optional>
#include <string>

#include "base/ascii.h"
#include "mime/media_type.h"
#include "mime/media_type_constants.h"
#include "mime/mime_multipart.h"

namespace mailunwrap {

namespace {

bool isMarked(const MimePart& part) {
    std::optional<std::string> type = part.headers().firstValue("Content-Type");
    return type && marksProtectedHeaders(*type);
}

}  // namespace

bool marksProtectedHeaders(std::string_view contentType) {
    std::optional<MediaType> type = MediaType::tryParse(contentType);
    if (!type) return false;
    if (type->parameter("hp")) return true;
    std::optional<std::string> version = type->parameter("protected-headers");
    return version && equalsIgnoreAsciiCase(*version, "v1");
}

std::shared_ptr<MimeBodyPart> protectedEntity(const std::shared_ptr<MimeBodyPart>& decrypted) {
    if (isMarked(*decrypted)) return decrypted;
    if (!media_types::multipart_signed().match(decrypted->headers().firstValue("Content-Type"))) return nullptr;
    auto multipart = std::dynamic_pointer_cast<MimeMultipart>(decrypted->content());
    if (!multipart || multipart->count() == 0) return nullptr;
    std::shared_ptr<MimeBodyPart> first = multipart->bodyPart(0);
    return isMarked(*first) ? first : nullptr;
}

void takeProtectedSubject(HeaderBlock& headers, const std::shared_ptr<MimeBodyPart>& decrypted) {
    std::shared_ptr<MimeBodyPart> entity = protectedEntity(decrypted);
    if (!entity) return;
    if (std::optional<std::string> subject = entity->headers().firstValue("Subject")) headers.set("Subject", *subject);
}

}  // namespace mailunwrap
