// Packet tags (RFC 4880 §4.3) and where a packet's first octet holds its
// tag: shared by the armor writer, which names its armor after the first
// packet, and the packet reader.
#pragma once

#include <cstdint>

namespace mailunwrap {

// Packet tags (RFC 4880 §4.3).
namespace tags {
constexpr int kReserved = 0;
constexpr int kPublicKeyEncSession = 1;
constexpr int kSignature = 2;
constexpr int kSymmetricKeyEncSession = 3;
constexpr int kOnePassSignature = 4;
constexpr int kSecretKey = 5;
constexpr int kPublicKey = 6;
constexpr int kSecretSubkey = 7;
constexpr int kCompressedData = 8;
constexpr int kSymmetricEncData = 9;
constexpr int kMarker = 10;
constexpr int kLiteralData = 11;
constexpr int kTrust = 12;
constexpr int kUserId = 13;
constexpr int kPublicSubkey = 14;
constexpr int kUserAttribute = 17;
constexpr int kSymEncIntegrityProtected = 18;
constexpr int kModDetectionCode = 19;
constexpr int kExperimental1 = 60;
constexpr int kExperimental2 = 61;
constexpr int kExperimental3 = 62;
constexpr int kExperimental4 = 63;
}  // namespace tags

// The tag that the first octet of a packet names: the low six bits in the
// new format (bit 6 set), bits 2 to 5 in the old one.
constexpr int packetTagOf(std::uint8_t firstOctet) {
    return (firstOctet & 0x40) ? (firstOctet & 0x3f) : ((firstOctet & 0x3f) >> 2);
}

}  // namespace mailunwrap
