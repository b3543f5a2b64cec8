// Signature subpackets (RFC 4880 §5.2.3.1): kept as their type octet and
// data so that a signature can be written out again.
#pragma once

#include <cstdint>
#include <vector>

#include "base/streams.h"

namespace mailunwrap {

struct SignatureSubpacket {
    // The type octet as read: bit 7 is the critical flag.
    std::uint8_t typeOctet = 0;
    std::vector<std::uint8_t> data;

    int type() const { return typeOctet & 0x7f; }
    bool isCritical() const { return (typeOctet & 0x80) != 0; }

    // Writes the subpacket with the shortest length form that holds it.
    void encode(OutputStream& out) const;
};

namespace subpackettype {
constexpr int kCreationTime = 2;
constexpr int kIssuerKeyId = 16;
constexpr int kIssuerFingerprint = 33;  // RFC 9580 §5.2.3.35
}  // namespace subpackettype

// Splits a subpacket area into its subpackets. A subpacket that runs past
// the end of the area raises EndOfInputFailure; one whose length leaves no
// room for its type octet raises IOFailure.
std::vector<SignatureSubpacket> parseSubpackets(const std::uint8_t* area, std::size_t size);

}  // namespace mailunwrap
