// One signature (RFC 4880 §5.2), kept to be written out again; never
// verified here.
#pragma once

#include <cstdint>

#include "base/streams.h"
#include "openpgp/signature_packet.h"

namespace mailunwrap {

class PGPSignature {
public:
    explicit PGPSignature(SignaturePacket packet) : packet_(std::move(packet)) {}

    int version() const { return packet_.version(); }
    int signatureType() const { return packet_.signatureType(); }
    int keyAlgorithm() const { return packet_.keyAlgorithm(); }
    int getHashAlgorithm() const { return packet_.hashAlgorithm(); }
    std::uint64_t getKeyID() const { return packet_.keyId(); }
    const SignaturePacket& packet() const { return packet_; }

    // Writes the signature as one packet with an old-format header of tag 2
    // and the shortest of the one-, two- and four-octet body lengths.
    void encode(OutputStream& out) const;

private:
    SignaturePacket packet_;
};

}  // namespace mailunwrap
