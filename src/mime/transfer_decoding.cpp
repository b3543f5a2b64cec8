/*
 * Turns a Content-Transfer-Encoding field into a decoding stream. encodingName extracts the name,
 * isIdentityEncoding recognises names that need no work, and decodeStream picks the matching
 * decoder. Names are compared ignoring ASCII case.
 */
#include "mime/transfer_decoding.h"

#include "base/ascii.h"
#include "base/failures.h"
#include "mime/base64_decoder.h"
#include "mime/header_block.h"
#include "mime/header_tokenizer.h"
#include "mime/quoted_printable_decoder.h"
#include "mime/uu_decoder.h"

namespace mailunwrap {

std::string encodingName(std::string_view value) {
    HeaderTokenizer tokens(value);
    try {
        for (;;) {
            HeaderToken t = tokens.next();
            if (t.type == HeaderToken::Type::End) break;
            // Example: "(note) base64" skips the comment and returns "base64"; a value whose
            // tokens hold no atom falls through to the trim below.
            if (t.type == HeaderToken::Type::Atom) return t.value;
        }
    } catch (const HeaderSyntaxFailure& e) {
        // Tokeniser syntax failures become IOFailure with the same message, so callers handle a
        // single failure type.
        throw IOFailure(e.message().value_or(""));
    }
    // Bytes up to 0x20, control bytes included, are trimmed from both ends.
    std::size_t b = 0, e = value.size();
    while (b < e && static_cast<unsigned char>(value[b]) <= 0x20) ++b;
    while (e > b && static_cast<unsigned char>(value[e - 1]) <= 0x20) --e;
    return std::string(value.substr(b, e - b));
}

bool isIdentityEncoding(std::string_view name) {
    return equalsIgnoreAsciiCase(name, "7bit") || equalsIgnoreAsciiCase(name, "8bit") ||
           equalsIgnoreAsciiCase(name, "binary");
}

std::unique_ptr<InputStream> decodeStream(std::unique_ptr<InputStream> raw, const std::optional<std::string>& name) {
    if (!name || isIdentityEncoding(*name)) return raw;
    const std::string& n = *name;
    if (equalsIgnoreAsciiCase(n, "base64")) return std::make_unique<Base64DecoderStream>(std::move(raw));
    if (equalsIgnoreAsciiCase(n, "quoted-printable"))
        return std::make_unique<QuotedPrintableDecoderStream>(std::move(raw));
    if (equalsIgnoreAsciiCase(n, "uuencode") || equalsIgnoreAsciiCase(n, "x-uuencode") ||
        equalsIgnoreAsciiCase(n, "x-uue"))
        return std::make_unique<UUDecoderStream>(std::move(raw));
    throw IOFailure("Unknown encoding: " + n);
}

}  // namespace mailunwrap
