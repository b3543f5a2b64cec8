/*
 * Brings a part's content header fields in line with its data handler before the part is written.
 * updateHeaders first recurses into multipart body parts. It then fills in a missing
 * Content-Transfer-Encoding from chooseContentEncoding, and gives text a charset when a
 * Content-Type is created. saveChanges runs this on a whole message, then sets MIME-Version and
 * updates the Message-ID. chooseContentEncoding opens the content once and either scans it here or
 * passes the stream to chooseTransferEncoding.
 */
#include "mime/content_update.h"

#include <array>
#include <memory>
#include <optional>

#include "base/ascii.h"
#include "base/failures.h"
#include "mime/data_handler.h"
#include "mime/header_block.h"
#include "mime/media_type.h"
#include "mime/media_type_constants.h"
#include "mime/mime_charset.h"
#include "mime/mime_message.h"
#include "mime/mime_multipart.h"
#include "mime/mime_part.h"
#include "mime/transfer_encoding_choice.h"

namespace mailunwrap {

namespace {

// Named content: every byte must be read for the choice; content that
// cannot be read in full goes base64.
std::string chooseForNamed(const TransferEncodingInput& input, InputStream& content) {
    AsciiScan scan(!input.isText);
    std::array<std::uint8_t, 8192> buf;
    try {
        // Reading stops when the scan reports complete() or the stream returns 0 bytes, so the
        // rest of the content may go unread.
        while (!scan.complete()) {
            std::size_t n = content.read(buf.data(), buf.size());
            if (n == 0) break;
            scan.feed(buf.data(), n);
        }
    } catch (const IOFailure&) {
        // Any read failure, even after many bytes, gives base64 regardless of what was already
        // scanned.
        return "base64";
    }
    return chooseTransferEncoding(input, scan);
}

}  // namespace

std::string chooseContentEncoding(const DataHandler& handler, const MediaType& type) {
    TransferEncodingInput input;
    input.isText = equalsIgnoreAsciiCase(type.primaryType(), "text");
    input.charset = type.parameter("charset");
    input.hasName = handler.getName().has_value();
    std::unique_ptr<InputStream> content;
    try {
        // If the content cannot be opened, content stays null and chooseTransferEncoding receives
        // nullptr.
        content = handler.getInputStream();
    } catch (const IOFailure&) {
        // The content cannot be opened; writing it will say why.
    }
    // Only named content that opened is scanned here, where a read failure means base64;
    // everything else goes to the stream overload.
    if (input.hasName && content) return chooseForNamed(input, *content);
    return chooseTransferEncoding(input, content.get());
}

namespace {

// `depth` is the number of multiparts that hold `part`. A multipart past
// the limit fails before its body is split, so the cost stays that of the
// levels allowed.
void updateHeaders(MimePart& part, std::size_t depth) {
    std::shared_ptr<DataHandler> handler = part.dataHandler();
    HeaderBlock& headers = part.headers();
    std::string type = handler->getContentType();
    const bool needsContentType = !headers.firstValue("Content-Type");
    MediaType parsed = MediaType::parse(type);

    const bool composite = media_types::isComposite(parsed);
    if (media_types::multipart().match(parsed)) {
        // depth counts enclosing multiparts, so a top-level multipart is at 0 and one held by 100
        // others (depth 100) fails. The check comes before content(), which splits the body.
        if (depth >= kMaxMultipartDepth)
            throw MimeFailure("multipart content nested more than " + std::to_string(kMaxMultipartDepth) +
                              " levels deep");
        std::shared_ptr<ContentObject> content = part.content();
        auto multipart = std::dynamic_pointer_cast<MimeMultipart>(content);
        if (!multipart) throw MimeFailure("MIME part of type \"" + type + "\" does not hold a multipart");
        const std::size_t count = multipart->count();
        // Body parts are updated before this part's own fields, each one level deeper.
        for (std::size_t i = 0; i < count; ++i) updateHeaders(*multipart->bodyPart(i), depth + 1);
    }

    // Children of a multipart were already updated above, even when this part then keeps its own
    // fields.
    if (part.carriesOwnBody()) return;

    if (!composite) {
        if (!headers.firstValue("Content-Transfer-Encoding"))
            headers.set("Content-Transfer-Encoding", chooseContentEncoding(*handler, parsed));
        // A charset is added only when this call creates Content-Type; an existing Content-Type
        // field is never rewritten.
        if (needsContentType && equalsIgnoreAsciiCase(parsed.primaryType(), "text") && !parsed.parameter("charset")) {
            std::optional<std::string> encoding = part.encoding();
            // The encoding read here is the one just set or already present: 7bit gives us-ascii,
            // and anything else, absence included, gives the default MIME charset.
            const bool sevenBit = encoding && equalsIgnoreAsciiCase(*encoding, "7bit");
            parsed.setParameter("charset", sevenBit ? std::string("us-ascii") : defaultMimeCharset());
            type = parsed.toString();
        }
    }
    // Composite types skip the encoding and charset steps but still get a missing Content-Type.
    if (needsContentType) headers.set("Content-Type", type);
}

}  // namespace

void updateHeaders(MimePart& part) { updateHeaders(part, 0); }

void saveChanges(MimeMessage& message) {
    updateHeaders(message);
    message.headers().set("MIME-Version", "1.0");
    message.updateMessageID();
}

}  // namespace mailunwrap
