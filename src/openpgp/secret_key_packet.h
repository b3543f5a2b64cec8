// The secret key packet (RFC 4880 §5.5.3, RFC 9580 §5.5.3, tags 5 and 7):
// the public key fields, how the secret part is protected, and the secret
// part as stored.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "base/streams.h"
#include "crypto/secure_bytes.h"
#include "openpgp/public_key_packet.h"
#include "openpgp/s2k.h"

namespace mailunwrap {

class SecretKeyPacket {
public:
    static constexpr int kUsageNone = 0;
    static constexpr int kUsageAead = 253;  // RFC 9580 §3.7.2.1; never unlocked here
    static constexpr int kUsageSha1 = 254;
    static constexpr int kUsageChecksum = 255;

    // Reads a whole packet body; `points` as PublicKeyPacket::read.
    static SecretKeyPacket read(InputStream& body, KeyPoints points = KeyPoints::Unchecked);

    const PublicKeyPacket& publicKeyPacket() const { return public_; }
    // The S2K usage octet.
    int s2kUsage() const { return usage_; }
    // The symmetric algorithm protecting the secret part: the one named
    // after usage 253, 254 or 255, else the usage octet itself (0: none).
    int encAlgorithm() const { return encAlgorithm_; }
    // Usage 253: the AEAD algorithm (RFC 9580 §9.6).
    int aeadAlgorithm() const { return aeadAlgorithm_; }
    // Present for usages 253, 254 and 255.
    const S2K* s2k() const { return s2k_ ? &*s2k_ : nullptr; }
    // The CFB IV; empty for usage 253, whose nonce stays at the head of the
    // secret data.
    const std::vector<std::uint8_t>& iv() const { return iv_; }
    // Everything after the IV: the (possibly encrypted) secret values and
    // their check value (none for an unprotected version 6 key, RFC 9580
    // §5.5.3). Empty for a key without a secret part.
    const SecureBytes& secretData() const { return secret_; }

private:
    PublicKeyPacket public_;
    int usage_ = 0;
    int encAlgorithm_ = 0;
    int aeadAlgorithm_ = 0;
    std::optional<S2K> s2k_;
    std::vector<std::uint8_t> iv_;
    SecureBytes secret_;
};

}  // namespace mailunwrap
