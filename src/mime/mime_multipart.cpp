/*
 * Splits multipart bodies into parts and holds them. MimeMultipart::parse reads the boundary from
 * the type string and takes the source's bytes, either the bytes the source holds or a full copy
 * of its stream. It then calls splitMultipart, which skips the preamble to the opening delimiter,
 * then repeatedly parses a header block and scans for the next delimiter or closing line. Parsing
 * is lazy: count, bodyPart and addBodyPart run it first, so added parts go after the split ones.
 */
#include "mime/mime_multipart.h"

#include <cstring>

#include "base/failures.h"
#include "mime/header_block.h"
#include "mime/media_type.h"
#include "mime/part_writer.h"

namespace mailunwrap {

namespace {

struct Line {
    std::size_t end;   // end of the line's bytes
    std::size_t next;  // start of the next line
};

// Example: "ab\r\ncd" at 0 gives end 2 and next 4. A lone CR or LF also ends a line, and at the
// end of the data next equals end.
Line lineAt(const std::uint8_t* p, std::size_t pos, std::size_t n) {
    std::size_t q = pos;
    while (q < n && p[q] != '\r' && p[q] != '\n') ++q;
    std::size_t next = q;
    if (q < n) {
        next = q + 1;
        if (p[q] == '\r' && next < n && p[next] == '\n') ++next;
    }
    return {q, next};
}

// The position of the next '-' after `pos` that begins a line (follows a
// CR or an LF), or n.
std::size_t nextDashLineStart(const std::uint8_t* p, std::size_t pos, std::size_t n) {
    // Starting at pos + 1 ensures progress and keeps q - 1 at or after pos, so the byte before q
    // is in range.
    for (std::size_t from = pos + 1; from < n;) {
        const void* hit = std::memchr(p + from, '-', n - from);
        if (!hit) return n;
        std::size_t q = static_cast<std::size_t>(static_cast<const std::uint8_t*>(hit) - p);
        if (p[q - 1] == '\r' || p[q - 1] == '\n') return q;
        from = q + 1;
    }
    return n;
}

// The line without its trailing spaces and tabs.
std::string_view trimmedLine(const std::uint8_t* p, std::size_t start, std::size_t end) {
    while (end > start && (p[end - 1] == ' ' || p[end - 1] == '\t')) --end;
    return {reinterpret_cast<const char*>(p + start), end - start};
}

// A line that can serve as delimiter when the type names no boundary.
bool looksLikeDelimiter(std::string_view line) {
    // Example: "--abc" and "---" qualify; "------" is all dashes and does not, nor does "--"
    // alone.
    if (line.size() <= 2 || line.substr(0, 2) != "--") return false;
    if (line.size() <= 4) return true;
    return line.find_first_not_of('-') != std::string_view::npos;
}

}  // namespace

std::vector<std::shared_ptr<MimeBodyPart>> splitMultipart(const ByteRange& body,
                                                          const std::optional<std::string>& boundary) {
    const std::uint8_t* p = body.data();
    const std::size_t n = body.size;
    std::string delimiter;
    if (boundary) delimiter = "--" + *boundary;

    // Skip the preamble up to the first delimiter line.
    std::size_t pos = 0;
    bool opened = false;
    while (pos < n && !opened) {
        Line line = lineAt(p, pos, n);
        std::string_view text = trimmedLine(p, pos, line.end);
        if (boundary) {
            // Lines are compared after trailing blanks are cut. A closing line met before any
            // opening one ends the search with the failure below.
            if (text == delimiter) {
                opened = true;
            } else if (text.size() == delimiter.size() + 2 && text.substr(0, delimiter.size()) == delimiter &&
                       text.substr(delimiter.size()) == "--") {
                break;
            }
        } else if (looksLikeDelimiter(text)) {
            // Without a boundary, the first likely line becomes the delimiter, and its closing
            // form is that line plus "--".
            delimiter = std::string(text);
            opened = true;
        }
        pos = line.next;
    }
    if (!opened) throw MimeFailure("Missing start boundary");
    const std::string closing = delimiter + "--";

    std::vector<std::shared_ptr<MimeBodyPart>> parts;
    for (;;) {
        ParsedHeaders headers = parseHeaderBlock(p + pos, n - pos);
        // The split stops without a failure; parts already split are kept.
        if (!headers.complete) break;  // the body ended inside the header block
        const std::size_t contentStart = pos + headers.consumed;
        // If no delimiter is found, the part runs to the end of the body and is the last one.
        std::size_t contentEnd = n;
        bool more = false;
        // Only lines that begin with '-' can be delimiters: jump from one
        // '-' at the start of a line to the next.
        for (std::size_t ls = contentStart; ls < n; ls = nextDashLineStart(p, ls, n)) {
            if (p[ls] == '-') {
                Line line = lineAt(p, ls, n);
                std::string_view text = trimmedLine(p, ls, line.end);
                if (text == delimiter || text == closing) {
                    contentEnd = ls;
                    // Any delimiter after contentStart was found by nextDashLineStart, so the byte
                    // before it is CR or LF, and one or two bytes are dropped. Example: "x\r\n--b"
                    // gives contentEnd 1 and content "x".
                    if (contentEnd > contentStart) {
                        // The line break before the delimiter is not content.
                        if (p[contentEnd - 1] == '\n' && contentEnd - 1 > contentStart && p[contentEnd - 2] == '\r')
                            contentEnd -= 2;
                        else contentEnd -= 1;
                    }
                    more = text == delimiter;
                    pos = line.next;
                    break;
                }
            }
        }
        parts.push_back(std::make_shared<MimeBodyPart>(std::move(headers.headers),
                                                       body.slice(contentStart, contentEnd - contentStart)));
        if (!more) break;
    }
    return parts;
}

MimeMultipart::MimeMultipart(std::shared_ptr<const DataSource> source) : source_(std::move(source)) {
    // The type string is read once here and not again.
    if (!source_) throw NullReferenceFailure();
    contentType_ = source_->getContentType();
}

MimeMultipart::MimeMultipart(std::string contentType) : contentType_(std::move(contentType)), parsed_(true) {}

void MimeMultipart::parse() {
    // A multipart made from a type string starts parsed, so it never reads a source.
    if (parsed_) return;
    std::optional<std::string> boundary = MediaType::parse(contentType_).parameter("boundary");
    std::unique_ptr<InputStream> in;
    try {
        in = source_->getInputStream();
    } catch (const IOFailure& e) {
        throw MimeFailure("No inputstream from datasource", e);
    }
    ByteRange bytes;
    // Bytes the source already holds are used as they are; otherwise the stream is read to the end
    // into a new array.
    if (std::optional<ByteRange> held = source_->heldBytes()) {
        bytes = std::move(*held);
    } else {
        auto copy = std::make_shared<std::vector<std::uint8_t>>();
        try {
            std::uint8_t buf[8192];
            for (std::size_t r; (r = in->read(buf, sizeof buf)) != 0;) copy->insert(copy->end(), buf, buf + r);
        } catch (const IOFailure& e) {
            throw MimeFailure("IO Error", e);
        }
        bytes = ByteRange(std::move(copy));
    }
    parts_ = splitMultipart(bytes, boundary);
    // This is set only after success, so a failure leaves the multipart unparsed and the next call
    // tries again.
    parsed_ = true;
}

std::size_t MimeMultipart::count() {
    parse();
    return parts_.size();
}

std::shared_ptr<MimeBodyPart> MimeMultipart::bodyPart(std::size_t index) {
    parse();
    if (index >= parts_.size()) throw IndexFailure(std::to_string(index));
    return parts_[index];
}

void MimeMultipart::addBodyPart(std::shared_ptr<MimeBodyPart> part) {
    parse();
    if (!part) throw NullReferenceFailure();
    parts_.push_back(std::move(part));
}

void MimeMultipart::writeTo(OutputStream& out) { writeMultipart(*this, out); }

}  // namespace mailunwrap
