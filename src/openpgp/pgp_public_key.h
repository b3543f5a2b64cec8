// A public key or public subkey with its key ID and fingerprint
// (RFC 4880 §12.2, RFC 9580 §5.5.4).
#pragma once

#include <cstdint>
#include <vector>

#include "openpgp/pgp_object.h"
#include "openpgp/public_key_packet.h"

namespace mailunwrap {

class PGPPublicKey : public PGPObject {
public:
    // Computes the key ID at once. Raises TypeMismatchFailure for a version
    // 2 or 3 key that is not RSA: such keys have no key ID.
    PGPPublicKey(PublicKeyPacket packet, bool subkey);

    const char* typeName() const override { return "PGPPublicKey"; }

    // Version 6: the high 64 bits of the SHA-256 fingerprint; version 4 and
    // the others above 3: the low 64 bits of the SHA-1 fingerprint; versions
    // 2 and 3: the low 64 bits of the RSA modulus.
    std::uint64_t getKeyID() const { return keyId_; }
    // SHA-256 (version 6), SHA-1 (version 4 and the others above 3) or MD5
    // (versions 2 and 3) fingerprint.
    const std::vector<std::uint8_t>& fingerprint() const { return fingerprint_; }
    int algorithm() const { return packet_.algorithm(); }
    int version() const { return packet_.version(); }
    bool isSubkey() const { return subkey_; }
    const PublicKeyPacket& packet() const { return packet_; }

private:
    PublicKeyPacket packet_;
    bool subkey_;
    std::uint64_t keyId_ = 0;
    std::vector<std::uint8_t> fingerprint_;
};

}  // namespace mailunwrap
