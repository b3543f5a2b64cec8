#include "rebuild/message_rebuild.h"

#include <set>
#include <string>
#include <string_view>

#include "base/ascii.h"
#include "base/failures.h"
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

// A header line that is no RFC 822 field: no colon, or a name that is
// empty or holds a space or a control character (RFC 822 §3.2). Such lines
// are text that a sender put where the entity's header fields belong.
bool isText(const HeaderBlock::Entry& entry) {
    if (!entry.visible()) return false;
    if (entry.text->find(':') == std::string::npos || entry.name.empty()) return true;
    for (char c : entry.name)
        if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7F) return true;
    return false;
}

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

    const ByteRange decrypted = takeBytes(plaintext);
    std::shared_ptr<MimeBodyPart> entity = MimeBodyPart::parse(decrypted);

    // Only the signatures a mail reader can still verify over the first
    // part are passed on; with none, the output is unsigned.
    std::vector<PGPSignature> kept;
    const std::vector<SignatureFate> fates = signatureFates(*entity, decrypted, signatures);
    for (std::size_t i = 0; i < signatures.size(); ++i)
        if (fates[i] == SignatureFate::Kept) kept.push_back(signatures[i]);

    if (kept.empty()) {
        // The unsigned message carries only the entity's content fields:
        // text where those fields belong would be lost without a trace,
        // so the run fails instead and the caller keeps the original.
        for (const auto& entry : entity->headers().entries())
            if (isText(entry)) throw MimeFailure("decrypted data starts with text instead of header fields");
        message.replaceContent(std::make_shared<DataHandler>(std::make_shared<MimePartDataSource>(*entity)));
    } else if (!rewrapSigned(message, entity, kept)) {
        return false;
    }
    takeProtectedSubject(headers, entity);

    if (messageId) headers.set("Message-Id", *messageId);
    saveChanges(message);
    writePart(message, out);
    return true;
}

}  // namespace mailunwrap
