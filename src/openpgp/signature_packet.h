// The signature packet (RFC 4880 §5.2, RFC 9580 §5.2), versions 2, 3, 4
// and 6. Everything needed to write the packet out again is kept; nothing
// is verified.
#pragma once

#include <cstdint>
#include <vector>

#include "base/streams.h"
#include "openpgp/signature_subpacket.h"

namespace mailunwrap {

class SignaturePacket {
public:
    // Parses a signature packet body. Raises RuntimeFailure "unsupported
    // version: N" for versions other than 2, 3, 4 and 6, IOFailure "unknown
    // signature key algorithm: N" for a public key algorithm other than
    // 1, 3, 16, 17, 19, 20, 22, 27, 28 and 100 to 110, and EndOfInputFailure
    // when the body ends early. Versions 2, 3 and 4: octets after the
    // signature values are left unread; for 27, 28 and 100 to 110 the rest
    // of the body is the value. Version 6: the whole body is read and kept.
    static SignaturePacket read(InputStream& body);

    int version() const { return version_; }
    int signatureType() const { return signatureType_; }
    int keyAlgorithm() const { return keyAlgorithm_; }
    int hashAlgorithm() const { return hashAlgorithm_; }
    // The issuer key ID: from the packet for versions 2 and 3, from the
    // first issuer subpacket (hashed area first) for version 4; for version
    // 6 from the first issuer subpacket or else the first issuer fingerprint
    // subpacket (RFC 9580 §5.2.3.35); 0 if none.
    std::uint64_t keyId() const;
    // Creation time in seconds since 1970 (v2/v3 field or v4/v6 subpacket).
    std::uint32_t creationTime() const;

    const std::vector<SignatureSubpacket>& hashedSubpackets() const { return hashed_; }
    const std::vector<SignatureSubpacket>& unhashedSubpackets() const { return unhashed_; }
    const std::uint8_t* fingerprint() const { return fingerprint_; }
    // Version 6: the salt (RFC 9580 §5.2.3).
    const std::vector<std::uint8_t>& salt() const { return salt_; }
    // The signature's MPIs, each as its octets (openpgp/mpi.h); none for
    // version 6.
    const std::vector<std::vector<std::uint8_t>>& signatureValues() const { return mpis_; }

    // Writes the packet body (no packet header): the version 3 layout for
    // versions 2 and 3, both subpacket areas for version 4, each subpacket
    // in its shortest length form, MPIs with their exact bit counts; a
    // version 6 body octet for octet as it was read.
    void encodeBody(OutputStream& out) const;

private:
    void readVersion6(InputStream& body);

    int version_ = 0;
    int signatureType_ = 0;
    int keyAlgorithm_ = 0;
    int hashAlgorithm_ = 0;
    std::uint32_t creationTime_ = 0;  // v2/v3
    std::uint64_t keyId_ = 0;         // v2/v3
    std::vector<SignatureSubpacket> hashed_;
    std::vector<SignatureSubpacket> unhashed_;
    std::uint8_t fingerprint_[2] = {0, 0};
    std::vector<std::uint8_t> salt_;
    std::vector<std::vector<std::uint8_t>> mpis_;
    // For Ed25519, Ed448 and the experimental algorithms (100 to 110): the
    // rest of the body as read; for version 6, all of it after the version.
    std::vector<std::uint8_t> raw_;
};

}  // namespace mailunwrap
