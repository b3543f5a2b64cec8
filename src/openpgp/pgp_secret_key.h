// A secret key or secret subkey: its public key and its secret part, which
// extractPrivateKey unlocks.
#pragma once

#include <cstdint>
#include <optional>

#include "openpgp/pbe_secret_key_decryptor.h"
#include "openpgp/pgp_private_key.h"
#include "openpgp/pgp_public_key.h"
#include "openpgp/secret_key_packet.h"

namespace mailunwrap {

class PGPSecretKey {
public:
    // Raises what PGPPublicKey raises for the public part.
    PGPSecretKey(SecretKeyPacket packet, bool subkey);

    std::uint64_t getKeyID() const { return public_.getKeyID(); }
    const PGPPublicKey& publicKey() const { return public_; }
    bool isSubkey() const { return public_.isSubkey(); }
    const SecretKeyPacket& packet() const { return packet_; }
    // True when the packet carries no secret data at all (a GnuPG stub).
    bool isPrivateKeyEmpty() const { return packet_.secretData().empty(); }

    // Unlocks the secret part with the decryptor's passphrase. Returns
    // nothing for a key without secret data. Every failure is an
    // OpenPgpFailure; the key itself is never changed.
    std::optional<PGPPrivateKey> extractPrivateKey(const PBESecretKeyDecryptor& decryptor) const;

    // For a key whose secret part is stored in the clear: checks its check
    // value as unlocking checks that of a protected key, and raises the
    // same failures ("checksum mismatch ...", or "Exception decrypting key"
    // for a secret part too short to hold it). Unlocking does not look at
    // it (such a key unlocks whatever its check value); mailunwrap-check
    // does. Nothing is checked for other keys.
    void verifyStoredCheck() const;

private:
    SecureBytes recoverPlainData(const PBESecretKeyDecryptor& decryptor) const;

    SecretKeyPacket packet_;
    PGPPublicKey public_;
};

}  // namespace mailunwrap
