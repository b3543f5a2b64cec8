// Names and safe text for what mailunwrap-check prints: algorithm and
// packet names, key IDs, and strings from rings and messages made safe for
// a terminal or for JSON.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace mailunwrap::check {

// A key ID as 16 upper-case hexadecimal digits, as gpg shows long IDs.
std::string keyIdText(std::uint64_t keyId);

// "RSA", "ElGamal", "DSA", "ECDH", "ECDSA", "EdDSA", "Ed25519", ... or
// "algorithm N".
std::string publicKeyAlgorithmName(int algorithm);
// "SHA-256", "SHA-1", ... or "hash N".
std::string hashAlgorithmName(int algorithm);
// "binary (0x00)", "text (0x01)", or "type 0xNN" for the other signature
// types (RFC 4880 §5.2.1).
std::string signatureTypeName(int type);
// "AES-256", "CAST5", ... or "algorithm N".
std::string symmetricAlgorithmName(int algorithm);
// "secret key", "user ID", ... or "tag N" for tags without a name.
std::string packetName(int tag);

// `text` with every byte that could act on a terminal written as \xNN:
// control characters, DEL, bytes that are not part of well-formed UTF-8
// and the C1 controls; a backslash becomes \\. `keepLineBreaks` leaves LF
// and TAB as they are (for multi-line failure reports).
std::string printable(std::string_view text, bool keepLineBreaks = false);

// `text` as a JSON string literal, quotes included. Bytes that are not
// well-formed UTF-8 become U+FFFD.
std::string jsonString(std::string_view text);

}  // namespace mailunwrap::check
