#include "pgpmime/envelope.h"

#include "mime/header_block.h"
#include "mime/media_type.h"
#include "mime/media_type_constants.h"
#include "mime/mime_multipart.h"

namespace mailunwrap {

namespace {

// The version part's content read as a header block: its "version" values
// joined by one space must be exactly "1".
bool versionIsOne(const MimeBodyPart& part) {
    std::unique_ptr<InputStream> content = part.getInputStream();
    StreamHeaders fields = readHeaderBlock(*content);
    std::optional<std::string> version = fields.headers.values("version", " ");
    return version && *version == "1";
}

}  // namespace

const MimeBodyPart* checkEnvelope(MimeMessage& message, EnvelopeRejection* why) {
    EnvelopeRejection unused;
    EnvelopeRejection& rejection = why ? *why : unused;
    rejection = EnvelopeRejection::NotMultipartEncrypted;
    MediaType type = MediaType::parse(message.getContentType());
    if (!media_types::multipart_encrypted().match(type)) return nullptr;

    rejection = EnvelopeRejection::NotPgpProtocol;
    std::optional<std::string> protocol = type.parameter("protocol");
    if (!media_types::application_pgpencrypted().match(std::optional<std::string_view>(protocol))) return nullptr;

    rejection = EnvelopeRejection::NotTwoParts;
    auto multipart = std::dynamic_pointer_cast<MimeMultipart>(message.content());
    if (!multipart || multipart->count() != 2) return nullptr;

    rejection = EnvelopeRejection::VersionPartType;
    std::shared_ptr<MimeBodyPart> versionPart = multipart->bodyPart(0);
    if (!media_types::application_pgpencrypted().match(std::optional<std::string_view>(versionPart->getContentType())))
        return nullptr;
    rejection = EnvelopeRejection::VersionNotOne;
    if (!versionIsOne(*versionPart)) return nullptr;

    rejection = EnvelopeRejection::PayloadPartType;
    std::shared_ptr<MimeBodyPart> payload = multipart->bodyPart(1);
    if (!media_types::application_octetstream().match(std::optional<std::string_view>(payload->getContentType())))
        return nullptr;
    rejection = EnvelopeRejection::None;
    return payload.get();
}

std::unique_ptr<InputStream> openPayload(const MimeBodyPart& payload) { return payload.getInputStream(); }

}  // namespace mailunwrap
