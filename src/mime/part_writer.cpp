/*
 * Serialises parts for output. writePart emits the visible header lines and an empty line. It then
 * either copies the part's own body byte for byte or streams its data handler through a Base64 or
 * quoted-printable encoder chosen from the Content-Transfer-Encoding. writeMultipart places each
 * body part between boundary delimiter lines and writes each one with writePart.
 */
#include "mime/part_writer.h"

#include <memory>
#include <optional>
#include <string>

#include "base/ascii.h"
#include "base/failures.h"
#include "mime/base64_writer.h"
#include "mime/header_block.h"
#include "mime/media_type.h"
#include "mime/media_type_constants.h"
#include "mime/mime_multipart.h"
#include "mime/mime_part.h"
#include "mime/qp_writer.h"
#include "mime/transfer_decoding.h"

namespace mailunwrap {

namespace {

void writeHeaderLines(const HeaderBlock& headers, OutputStream& out) {
    for (const HeaderBlock::Entry& entry : headers.entries()) {
        if (!entry.visible()) continue;
        out.write(*entry.text);
        out.write("\r\n");
    }
    out.write("\r\n");
}

bool isComposite(const MimePart& part) {
    std::optional<MediaType> type = MediaType::tryParse(part.getContentType());
    return type && media_types::isComposite(*type);
}

enum class Encoder { None, Base64, QuotedPrintable };

Encoder encoderFor(const MimePart& part) {
    std::optional<std::string> name = part.encoding();
    // encoding() runs before the composite check, so a field that does not tokenise raises
    // IOFailure even for composite content.
    if (!name || isComposite(part)) return Encoder::None;
    if (equalsIgnoreAsciiCase(*name, "base64")) return Encoder::Base64;
    if (equalsIgnoreAsciiCase(*name, "quoted-printable")) return Encoder::QuotedPrintable;
    if (isIdentityEncoding(*name)) return Encoder::None;
    throw IOFailure("Unknown encoding: " + *name);
}

}  // namespace

void writePart(const MimePart& part, OutputStream& out) {
    writeHeaderLines(part.headers(), out);
    // The own body is the parsed bytes as they stood, so no encoder is consulted and an unknown
    // encoding name cannot fail here.
    if (part.carriesOwnBody()) {
        const ByteRange& body = part.body();
        out.write(body.data(), body.size);
        out.flush();
        return;
    }
    std::shared_ptr<DataHandler> handler = part.dataHandler();
    switch (encoderFor(part)) {
    case Encoder::None: handler->writeTo(out); break;
    case Encoder::Base64: {
        Base64Writer encoder(out);
        handler->writeTo(encoder);
        // Flushing the encoder before the final out.flush pushes the buffered tail of the encoding
        // into out.
        encoder.flush();
        break;
    }
    case Encoder::QuotedPrintable: {
        QPWriter encoder(out);
        handler->writeTo(encoder);
        encoder.flush();
        break;
    }
    }
    out.flush();
}

void writeMultipart(MimeMultipart& multipart, OutputStream& out) {
    // MediaType::parse raises on a malformed type string, and a type without a boundary raises
    // MimeFailure before anything is written.
    std::optional<std::string> boundary = MediaType::parse(multipart.getContentType()).parameter("boundary");
    if (!boundary) throw MimeFailure("Missing boundary parameter");
    const std::string delimiter = "--" + *boundary;
    const std::size_t count = multipart.count();
    // Example: boundary "b" with two parts gives "--b" CR LF part1 CR LF "--b" CR LF part2 CR LF
    // "--b--" CR LF. With zero parts, only the closing delimiter is written.
    for (std::size_t i = 0; i < count; ++i) {
        out.write(delimiter);
        out.write("\r\n");
        writePart(*multipart.bodyPart(i), out);
        out.write("\r\n");
    }
    out.write(delimiter);
    out.write("--\r\n");
}

}  // namespace mailunwrap
