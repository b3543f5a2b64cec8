// Builds complete PGP/MIME encrypted messages (RFC 3156 §4) around an
// armored payload, with switches for the envelope variations tests need.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace mailunwrap::test {

struct PgpMimeOptions {
    std::string from = "Sender <sender@example.org>";
    std::string to = "Rsa Test <rsa@example.org>";
    std::string subject = "Encrypted test message";
    std::string date = "Wed, 01 Jan 2020 12:00:00 +0000";
    std::optional<std::string> messageId = "<fixture.1@example.org>";  // nullopt: no Message-ID field
    std::optional<std::string> mimeVersion = "1.0";                    // nullopt: no MIME-Version field
    // The whole Content-Type value of the message; empty: the standard one
    // built from `boundary`.
    std::string contentType;
    std::string boundary = "=-=fixture-boundary=-=";
    std::vector<std::pair<std::string, std::string>> extraHeaders;  // after the standard fields
    std::string eol = "\r\n";
    std::string preamble = "This is an OpenPGP/MIME encrypted message (RFC 3156).";
    std::string versionType = "application/pgp-encrypted";
    std::string versionText = "Version: 1";  // content of the version part, without line end
    std::string payloadType = "application/octet-stream";
    std::vector<std::pair<std::string, std::string>> payloadHeaders;  // extra fields of the payload part
    std::string epilogue;
    bool omitVersionPart = false;
    bool omitPayloadPart = false;
    std::vector<std::string> extraParts;  // whole body parts (headers, blank line, body) after the payload
    bool closeDelimiter = true;
};

// `armoredPayload` is written as the payload part's body; its own line ends
// are converted to `options.eol`.
std::string pgpMimeMessage(const std::string& armoredPayload, const PgpMimeOptions& options = {});

// A MIME entity `levels` deep around `innermost` (a whole part: header
// fields, an empty line, content): each level a multipart/mixed part whose
// one body part is the next level (boundary "b" and the level's number), or
// a message/rfc822 part whose content is the next level.
enum class Nesting { Multipart, Rfc822 };
std::string nestedEntity(Nesting kind, std::size_t levels,
                         const std::string& innermost = "Content-Type: text/plain\r\n\r\nhello\r\n");

// Converts every line end of `text` (CR LF, lone LF or lone CR) to `eol`.
std::string withLineEnds(const std::string& text, const std::string& eol);

}  // namespace mailunwrap::test
