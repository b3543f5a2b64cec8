/*
 * Serves a part's content either from a data source or from an in-memory object written by the
 * default registry's handler for the stored type. writeTo copies source bytes, in a single write
 * when the source holds them in memory. getInputStream of an object runs writeTo into a memory
 * buffer and reads that back. content() asks the registry anew on each call.
 */
#include "mime/data_handler.h"

#include "base/failures.h"

namespace mailunwrap {

DataHandler::DataHandler(std::shared_ptr<const DataSource> source) : source_(std::move(source)) {
    // Rejecting null keeps every source-built handler on the source path; the object constructor
    // accepts a null object.
    if (!source_) throw NullReferenceFailure();
}

DataHandler::DataHandler(std::shared_ptr<ContentObject> object, std::string mimeType)
    : object_(std::move(object)), mimeType_(std::move(mimeType)) {}

std::string DataHandler::getContentType() const { return source_ ? source_->getContentType() : mimeType_; }

std::optional<std::string> DataHandler::getName() const {
    if (source_) return source_->getName();
    return std::nullopt;
}

std::shared_ptr<ContentObject> DataHandler::content() const {
    if (!source_) return object_;
    std::shared_ptr<ContentHandler> handler =
        CommandMap::defaultCommandMap()->createDataContentHandler(source_->getContentType());
    // A registry without a handler for the type, such as the base MailcapCommandMap, makes this
    // nullptr.
    return handler ? handler->content(source_) : nullptr;
}

std::unique_ptr<InputStream> DataHandler::getInputStream() const {
    if (source_) return source_->getInputStream();
    auto bytes = std::make_shared<VectorOutputStream>();
    writeTo(*bytes);
    // The collected bytes move into a shared vector that the returned stream keeps alive.
    auto held = std::make_shared<const std::vector<std::uint8_t>>(std::move(bytes->bytes()));
    return std::make_unique<SharedBytesInputStream>(std::move(held));
}

void DataHandler::writeTo(OutputStream& out) const {
    if (source_) {
        // Bytes the source holds as they are go out in one piece.
        if (std::optional<ByteRange> held = source_->heldBytes()) {
            out.write(held->data(), held->size);
            return;
        }
        std::unique_ptr<InputStream> in = source_->getInputStream();
        std::uint8_t buf[8192];
        // Copies in 8 KiB reads until the source's stream returns 0.
        for (std::size_t n; (n = in->read(buf, sizeof buf)) != 0;) out.write(buf, n);
        return;
    }
    std::shared_ptr<ContentHandler> handler = CommandMap::defaultCommandMap()->createDataContentHandler(mimeType_);
    // A missing handler fails even when the object is null.
    if (!handler) throw IOFailure("no object content handler for MIME type " + mimeType_);
    // A null object writes nothing once a handler exists.
    if (object_) handler->writeTo(*object_, mimeType_, out);
}

}  // namespace mailunwrap
