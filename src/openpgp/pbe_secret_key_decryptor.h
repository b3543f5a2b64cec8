// Passphrase-based unlocking of secret keys (RFC 4880 §3.7, §5.5.3): the
// digest provider, the unlocker holding the passphrase, and its builder.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "crypto/algorithms.h"
#include "crypto/cfb.h"
#include "crypto/secure_bytes.h"
#include "openpgp/s2k.h"

namespace mailunwrap {

// Hands out digests by OpenPGP hash algorithm ID.
class BcPGPDigestCalculatorProvider {
public:
    // MD5, SHA-1, RIPEMD-160, MD2, Tiger, SHA-224/256/384/512. Any other ID
    // raises OpenPgpFailure "cannot recognise digest".
    std::unique_ptr<Digest> get(int hashAlgorithm) const;
};

// Unlocks secret keys with one passphrase. Holds the passphrase and the
// digest provider and nothing else; using it changes nothing.
class PBESecretKeyDecryptor {
public:
    PBESecretKeyDecryptor(std::string_view passphrase, BcPGPDigestCalculatorProvider provider);

    // The key for symmetric algorithm `encAlgorithm` derived from the
    // passphrase with `s2k`, or, without a specifier, the MD5 hash of the
    // passphrase. Raises OpenPgpFailure, in this order of checks: "cannot
    // recognise digest", "unknown symmetric algorithm: N", "unknown S2K
    // type: N".
    SecureBytes makeKeyFromPassPhrase(int encAlgorithm, const S2K* s2k) const;

    // A CFB decryptor for `encAlgorithm` keyed with `key`, starting from
    // `iv`. Raises OpenPgpFailure "cannot recognise cipher" for IDEA and
    // SAFER; a key or IV the cipher refuses raises RuntimeFailure.
    std::unique_ptr<CfbDecryptor> createDecryptor(int encAlgorithm, const SecureBytes& key,
                                                  const std::vector<std::uint8_t>& iv) const;

private:
    SecureBytes passphrase_;
    BcPGPDigestCalculatorProvider provider_;
};

class BcPBESecretKeyDecryptorBuilder {
public:
    explicit BcPBESecretKeyDecryptorBuilder(BcPGPDigestCalculatorProvider provider) : provider_(provider) {}
    // The passphrase is taken as the octets given (UTF-8 for text).
    PBESecretKeyDecryptor build(std::string_view passphrase) const {
        return PBESecretKeyDecryptor(passphrase, provider_);
    }

private:
    BcPGPDigestCalculatorProvider provider_;
};

}  // namespace mailunwrap
