#include "check/words.h"

#include <cstdio>

#include "crypto/algorithms.h"
#include "openpgp/bcpg_input_stream.h"
#include "openpgp/pgp_private_key.h"

namespace mailunwrap::check {

namespace {

// Length of the well-formed UTF-8 sequence at `i` (RFC 3629), 0 if there is
// none. C1 controls (U+0080 to U+009F) count as not well formed here.
std::size_t utf8Length(std::string_view s, std::size_t i) {
    // Reads bytes as unsigned, so the lead-byte ranges below compare as 0x80 to 0xFF.
    auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    unsigned char c = b(i);
    std::size_t n;
    std::uint32_t cp;
    // C0 and C1 would start only overlong forms, and F5 to FF would start code points above
    // U+10FFFF; a lone continuation byte (80 to BF) starts nothing either.
    if (c >= 0xc2 && c <= 0xdf) {
        n = 2;
        cp = c & 0x1f;
    } else if (c >= 0xe0 && c <= 0xef) {
        n = 3;
        cp = c & 0x0f;
    } else if (c >= 0xf0 && c <= 0xf4) {
        n = 4;
        cp = c & 0x07;
    } else {
        return 0;
    }
    // A sequence cut off by the end of the text is not well formed.
    if (i + n > s.size()) return 0;
    for (std::size_t k = 1; k < n; ++k) {
        // For C3 A9, cp goes from 3 to (3 << 6) | 0x29 = 0xE9.
        if ((b(i + k) & 0xc0) != 0x80) return 0;
        cp = (cp << 6) | (b(i + k) & 0x3f);
    }
    static const std::uint32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
    // Rejects overlong forms (E0 80 80 gives 0, below 0x800), surrogates (ED A0 80 gives 0xD800),
    // values past U+10FFFF, and C1 controls (C2 85 gives 0x85).
    if (cp < kMin[n] || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff) || cp <= 0x9f) return 0;
    return n;
}

std::string hexByte(unsigned char c, const char* prefix) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "%s%02X", prefix, c);
    return buf;
}

}  // namespace

std::string keyIdText(std::uint64_t keyId) {
    char buf[20];
    // Always 16 digits, zero-padded; the buffer holds them and the NUL.
    std::snprintf(buf, sizeof buf, "%016llX", static_cast<unsigned long long>(keyId));
    return buf;
}

std::string publicKeyAlgorithmName(int algorithm) {
    switch (algorithm) {
    case pkalgo::kRsaGeneral: return "RSA";
    case pkalgo::kRsaEncrypt: return "RSA (encrypt only)";
    case pkalgo::kRsaSign: return "RSA (sign only)";
    case pkalgo::kElGamalEncrypt: return "ElGamal";
    case pkalgo::kElGamalGeneral: return "ElGamal (encrypt or sign)";
    case pkalgo::kDsa: return "DSA";
    case pkalgo::kEcdh: return "ECDH";
    case pkalgo::kEcdsa: return "ECDSA";
    case pkalgo::kEdDsa: return "EdDSA";
    case 25: return "X25519";
    case 26: return "X448";
    case pkalgo::kEd25519: return "Ed25519";
    case pkalgo::kEd448: return "Ed448";
    // Unknown numbers stay visible, e.g. 99 gives "algorithm 99".
    default: return "algorithm " + std::to_string(algorithm);
    }
}

std::string hashAlgorithmName(int algorithm) {
    switch (algorithm) {
    case hashalgo::kMd5: return "MD5";
    case hashalgo::kSha1: return "SHA-1";
    case hashalgo::kRipemd160: return "RIPEMD-160";
    case hashalgo::kMd2: return "MD2";
    case hashalgo::kTiger192: return "Tiger-192";
    case hashalgo::kHaval5160: return "HAVAL-5-160";
    case hashalgo::kSha256: return "SHA-256";
    case hashalgo::kSha384: return "SHA-384";
    case hashalgo::kSha512: return "SHA-512";
    case hashalgo::kSha224: return "SHA-224";
    default: return "hash " + std::to_string(algorithm);
    }
}

std::string signatureTypeName(int type) {
    if (type == 0x00) return "binary (0x00)";
    if (type == 0x01) return "text (0x01)";
    char buf[16];
    // For example, 0x13 gives "type 0x13".
    std::snprintf(buf, sizeof buf, "type 0x%02X", static_cast<unsigned>(type));
    return buf;
}

std::string symmetricAlgorithmName(int algorithm) {
    switch (algorithm) {
    case symalgo::kNull: return "no cipher";
    case symalgo::kIdea: return "IDEA";
    case symalgo::kTripleDes: return "TripleDES";
    case symalgo::kCast5: return "CAST5";
    case symalgo::kBlowfish: return "Blowfish";
    case symalgo::kDes: return "DES";
    case symalgo::kAes128: return "AES-128";
    case symalgo::kAes192: return "AES-192";
    case symalgo::kAes256: return "AES-256";
    case symalgo::kTwofish: return "Twofish";
    default: return "algorithm " + std::to_string(algorithm);
    }
}

std::string packetName(int tag) {
    switch (tag) {
    case tags::kPublicKeyEncSession: return "public-key encrypted session key";
    case tags::kSignature: return "signature";
    case tags::kSymmetricKeyEncSession: return "password encrypted session key";
    case tags::kOnePassSignature: return "one-pass signature";
    case tags::kSecretKey: return "secret key";
    case tags::kPublicKey: return "public key";
    case tags::kSecretSubkey: return "secret subkey";
    case tags::kCompressedData: return "compressed data";
    case tags::kSymmetricEncData: return "encrypted data";
    case tags::kMarker: return "marker";
    case tags::kLiteralData: return "literal data";
    case tags::kTrust: return "trust";
    case tags::kUserId: return "user ID";
    case tags::kPublicSubkey: return "public subkey";
    case tags::kUserAttribute: return "user attribute";
    case tags::kSymEncIntegrityProtected: return "integrity-protected encrypted data";
    case tags::kModDetectionCode: return "modification detection code";
    default: return "tag " + std::to_string(tag);
    }
}

std::string printable(std::string_view text, bool keepLineBreaks) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        // Doubling the backslash first means a literal \x41 in the text cannot be mistaken for an
        // escape this function wrote.
        if (c == '\\') {
            out += "\\\\";
            ++i;
        } else if ((c >= 0x20 && c < 0x7f) || (keepLineBreaks && (c == '\n' || c == '\t'))) {
            out += static_cast<char>(c);
            ++i;
        } else if (std::size_t n = c >= 0x80 ? utf8Length(text, i) : 0) {
            out.append(text.substr(i, n));
            i += n;
        } else {
            // Each byte of a rejected sequence is escaped on its own: C2 85 prints as \xC2\x85,
            // because 0x85 is then tried afresh and also fails.
            out += hexByte(c, "\\x");
            ++i;
        }
    }
    return out;
}

std::string jsonString(std::string_view text) {
    std::string out = "\"";
    for (std::size_t i = 0; i < text.size();) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
            ++i;
        } else if (c == '\n') {
            out += "\\n";
            ++i;
        } else if (c == '\t') {
            out += "\\t";
            ++i;
        } else if (c < 0x20 || c == 0x7f) {
            out += hexByte(c, "\\u00");
            ++i;
        } else if (c < 0x80) {
            out += static_cast<char>(c);
            ++i;
        } else if (std::size_t n = utf8Length(text, i)) {
            out.append(text.substr(i, n));
            i += n;
        } else if (c == 0xc2 && i + 1 < text.size() && (static_cast<unsigned char>(text[i + 1]) & 0xe0) == 0x80) {
            // A C1 control (U+0080 to U+009F): well formed, but escaped.
            out += hexByte(static_cast<unsigned char>(text[i + 1]), "\\u00");
            i += 2;
        } else {
            // One replacement per bad byte, so a truncated F0 9F gives two U+FFFD escapes.
            out += "\\ufffd";
            ++i;
        }
    }
    out += '"';
    return out;
}

}  // namespace mailunwrap::check
