/*
 * Snapshots a part's content type, file name, raw Content-Transfer-Encoding value and body range,
 * then answers every request from that snapshot. getInputStream and heldBytes both ask
 * effectiveEncoding which encoding, if any, must be undone.
 */
#include "mime/mime_part_data_source.h"

#include "base/failures.h"
#include "mime/media_type.h"
#include "mime/media_type_constants.h"
#include "mime/mime_part.h"
#include "mime/transfer_decoding.h"

namespace mailunwrap {

MimePartDataSource::MimePartDataSource(const MimePart& part)
    : contentType_(part.getContentType()),
      name_(part.fileName()),
      transferEncoding_(part.headers().firstValue("Content-Transfer-Encoding")),
      body_(part.body()) {}

std::optional<std::string> MimePartDataSource::effectiveEncoding() const {
    if (!transferEncoding_) return std::nullopt;
    std::string name = encodingName(*transferEncoding_);
    if (isIdentityEncoding(name)) return std::nullopt;
    // A Content-Type that does not parse cannot exempt the body, so decoding then goes ahead with
    // the named encoding.
    std::optional<MediaType> type = MediaType::tryParse(contentType_);
    if (type && media_types::isNeverTransferDecoded(*type)) return std::nullopt;
    return name;
}

std::unique_ptr<InputStream> MimePartDataSource::getInputStream() const {
    return decodeStream(std::make_unique<RangeInputStream>(body_), effectiveEncoding());
}

std::unique_ptr<OutputStream> MimePartDataSource::getOutputStream() { throw IOFailure(); }

// A tokenising failure counts as "no held bytes" here; the same failure comes again from
// getInputStream.
std::optional<ByteRange> MimePartDataSource::heldBytes() const {
    try {
        if (!effectiveEncoding()) return body_;
    } catch (const IOFailure&) {}
    return std::nullopt;
}

}  // namespace mailunwrap
