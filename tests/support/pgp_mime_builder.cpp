/*
 * Writes MIME text for tests. pgpMimeMessage emits, in this order: header fields, the optional
 * version and payload parts, any extra parts, and the close delimiter, all with the chosen line
 * end. nestedEntity wraps a part in levels of multipart/mixed or message/rfc822. withLineEnds
 * normalises the line ends of payloads and extra parts, so text with any line ends follows eol.
 */
#include "support/pgp_mime_builder.h"

namespace mailunwrap::test {

std::string withLineEnds(const std::string& text, const std::string& eol) {
    std::string out;
    out.reserve(text.size() + text.size() / 32);
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '\r') {
            // A CR followed by LF counts as one line end. Skipping the LF turns "a\r\nb\rc\n" with
            // eol "\n" into "a\nb\nc\n" rather than doubling the first break.
            if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
            out += eol;
        } else if (c == '\n') {
            out += eol;
        } else {
            out += c;
        }
    }
    return out;
}

std::string nestedEntity(Nesting kind, std::size_t levels, const std::string& innermost) {
    if (kind == Nesting::Rfc822) {
        std::string entity;
        for (std::size_t k = 0; k < levels; ++k) entity += "Content-Type: message/rfc822\r\n\r\n";
        return entity + innermost;
    }
    auto boundary = [](std::size_t k) { return "b" + std::to_string(k); };
    std::string entity;
    for (std::size_t k = 0; k < levels; ++k)
        entity += "Content-Type: multipart/mixed; boundary=" + boundary(k) + "\r\n\r\n--" + boundary(k) + "\r\n";
    entity += innermost;
    // Boundaries close in reverse order, innermost first. With levels 2 the text opens b0, then
    // b1, holds innermost, then closes --b1-- and --b0--.
    for (std::size_t k = levels; k-- > 0;) entity += "\r\n--" + boundary(k) + "--\r\n";
    return entity;
}

std::string pgpMimeMessage(const std::string& armoredPayload, const PgpMimeOptions& o) {
    const std::string& e = o.eol;
    std::string m;
    m += "From: " + o.from + e;
    m += "To: " + o.to + e;
    m += "Subject: " + o.subject + e;
    m += "Date: " + o.date + e;
    if (o.messageId) m += "Message-ID: " + *o.messageId + e;
    if (o.mimeVersion) m += "MIME-Version: " + *o.mimeVersion + e;
    std::string type = o.contentType;
    if (type.empty()) {
        type = "multipart/encrypted; protocol=\"application/pgp-encrypted\";" + e + " boundary=\"" + o.boundary + "\"";
    }
    m += "Content-Type: " + type + e;
    for (const auto& [name, value] : o.extraHeaders) m += name + ": " + value + e;
    m += e;
    if (!o.preamble.empty()) m += o.preamble + e;
    const std::string delimiter = "--" + o.boundary;
    if (!o.omitVersionPart) {
        m += delimiter + e;
        m += "Content-Type: " + o.versionType + e;
        m += "Content-Description: PGP/MIME version identification" + e;
        m += e;
        m += o.versionText + e;
        m += e;
    }
    if (!o.omitPayloadPart) {
        m += delimiter + e;
        m += "Content-Type: " + o.payloadType + "; name=\"encrypted.asc\"" + e;
        m += "Content-Description: OpenPGP encrypted message" + e;
        m += "Content-Disposition: inline; filename=\"encrypted.asc\"" + e;
        for (const auto& [name, value] : o.payloadHeaders) m += name + ": " + value + e;
        m += e;
        std::string payload = withLineEnds(armoredPayload, e);
        m += payload;
        // A line end is added only when the converted payload lacks a trailing one, so the payload
        // never runs into the following empty line.
        if (payload.size() < e.size() || payload.compare(payload.size() - e.size(), e.size(), e) != 0) m += e;
        m += e;
    }
    for (const auto& part : o.extraParts) {
        m += delimiter + e;
        m += withLineEnds(part, e);
        m += e;
    }
    if (o.closeDelimiter) m += delimiter + "--" + e;
    m += o.epilogue;
    return m;
}

}  // namespace mailunwrap::test
