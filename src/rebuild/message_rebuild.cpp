#include "rebuild/message_rebuild.h"

#include <set>
#include <string>
#include <string_view>

#include "base/ascii.h"
#include "mime/content_update.h"
#include "mime/data_handler.h"
#include "mime/header_block.h"
#include "mime/mime_part_data_source.h"
#include "mime/part_writer.h"
#include "rebuild/protected_headers.h"
#include "rebuild/signed_rewrap.h"

namespace mailunwrap {

namespace {

bool isContentField(const std::string& name) { return startsWithIgnoreAsciiCase(name, "content-"); }

// The decrypted bytes, handed over without a copy, as the shared array that
// the entity's parts refer to.
ByteRange takeBytes(ByteBuffer& plaintext) {
    const std::size_t size = plaintext.size();
    return ByteRange(plaintext.release(), 0, size);
}

}  // namespace

bool rebuildAndWrite(MimeMessage& message, ByteBuffer& plaintext, const std::vector<PGPSignature>& signatures,
                     OutputStream& out) {
    HeaderBlock& headers = message.headers();
    const std::optional<std::string> messageId = headers.firstValue("Message-ID");

    std::set<std::string> contentNames;
    for (const auto& field : headers.enumerate())
        if (isContentField(field.first)) contentNames.insert(field.first);
    for (const std::string& name : contentNames) headers.remove(name);

    std::shared_ptr<MimeBodyPart> entity = MimeBodyPart::parse(takeBytes(plaintext));

    if (signatures.empty()) {
        message.replaceContent(std::make_shared<DataHandler>(std::make_shared<MimePartDataSource>(*entity)));
    } else if (!rewrapSigned(message, entity, signatures)) {
        return false;
    }
    takeProtectedSubject(headers, entity);

    if (messageId) headers.set("Message-Id", *messageId);
    saveChanges(message);
    writePart(message, out);
    return true;
}

}  // namespace mailunwrap
