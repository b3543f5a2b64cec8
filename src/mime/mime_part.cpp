/*
 * Reads a part's headers to answer questions about its content. The bytes are reached through a
 * data handler: the one set by replaceContent, or else one over a MimePartDataSource built on this
 * part. content() keeps a parsed MimeMultipart for multipart types and defers to the data handler
 * otherwise.
 */
#include "mime/mime_part.h"

#include "base/failures.h"
#include "mime/header_tokenizer.h"
#include "mime/media_type.h"
#include "mime/media_type_constants.h"
#include "mime/mime_multipart.h"
#include "mime/mime_part_data_source.h"
#include "mime/transfer_decoding.h"

namespace mailunwrap {

// A part with no Content-Type is treated as text/plain.
std::string MimePart::getContentType() const { return headers_.firstValue("Content-Type").value_or("text/plain"); }

std::optional<std::string> MimePart::encoding() const {
    std::optional<std::string> value = headers_.firstValue("Content-Transfer-Encoding");
    if (!value) return std::nullopt;
    return encodingName(*value);
}

std::optional<std::string> MimePart::fileName() const {
    if (std::optional<std::string> disposition = headers_.firstValue("Content-Disposition")) {
        try {
            HeaderTokenizer tokens(*disposition);
            HeaderToken kind = tokens.next();
            if (kind.type != HeaderToken::Type::Atom)
                throw HeaderSyntaxFailure("Expected disposition, got " + kind.value);
            ParameterList params;
            params.parse(tokens);
            if (std::optional<std::string> name = params.get("filename")) return name;
        } catch (const HeaderSyntaxFailure&) {
            // A malformed disposition gives an empty name rather than an absent one, and
            // Content-Type is then not looked at.
            return std::string();
        }
    }
    // Reached when there is no disposition or the disposition names no filename.
    if (std::optional<std::string> type = headers_.firstValue("Content-Type"))
        if (std::optional<MediaType> parsed = MediaType::tryParse(*type)) return parsed->parameter("name");
    return std::nullopt;
}

std::unique_ptr<InputStream> MimePart::getInputStream() const { return dataHandler()->getInputStream(); }

std::shared_ptr<DataHandler> MimePart::dataHandler() const {
    if (handler_) return handler_;
    // When no handler is set, each call builds a new one over this part.
    return std::make_shared<DataHandler>(std::make_shared<MimePartDataSource>(*this));
}

void MimePart::replaceContent(std::shared_ptr<DataHandler> handler) {
    if (!handler) throw NullReferenceFailure();
    handler_ = std::move(handler);
    ownContent_.reset();
    // The old type and encoding headers no longer describe the new content, so they are dropped.
    headers_.remove("Content-Type");
    headers_.remove("Content-Transfer-Encoding");
}

std::shared_ptr<ContentObject> MimePart::content() {
    if (handler_) return handler_->content();
    if (!ownContent_) {
        // Content that is not multipart is not cached; each call asks a fresh handler.
        if (!media_types::multipart().match(getContentType())) return dataHandler()->content();
        ownContent_ = std::make_shared<MimeMultipart>(std::make_shared<MimePartDataSource>(*this));
    }
    return ownContent_;
}

MimeBodyPart::MimeBodyPart() {
    headers_ = HeaderBlock::withPlaceholders({"Content-Type", "Content-Transfer-Encoding"});
}

std::shared_ptr<MimeBodyPart> MimeBodyPart::parse(const ByteRange& bytes) {
    ParsedHeaders parsed = parseHeaderBlock(bytes.data(), bytes.size);
    ByteRange body = bytes.slice(parsed.consumed, bytes.size - parsed.consumed);
    return std::make_shared<MimeBodyPart>(std::move(parsed.headers), std::move(body));
}

}  // namespace mailunwrap
