#include "openpgp/pbe_secret_key_decryptor.h"

#include <botan/exceptn.h>

#include "base/failures.h"

namespace mailunwrap {

std::unique_ptr<Digest> BcPGPDigestCalculatorProvider::get(int hashAlgorithm) const {
    if (auto d = createDigest(hashAlgorithm)) return d;
    throw OpenPgpFailure("cannot recognise digest");
}

PBESecretKeyDecryptor::PBESecretKeyDecryptor(std::string_view passphrase, BcPGPDigestCalculatorProvider provider)
    : passphrase_(passphrase.begin(), passphrase.end()), provider_(provider) {}

Botan::secure_vector<std::uint8_t> PBESecretKeyDecryptor::makeKeyFromPassPhrase(int encAlgorithm, const S2K* s2k) const {
    auto digest = provider_.get(s2k ? s2k->hashAlgorithm : hashalgo::kMd5);
    std::size_t keyLength = symmetricKeySize(encAlgorithm);
    if (keyLength == 0) throw OpenPgpFailure("unknown symmetric algorithm: " + std::to_string(encAlgorithm));
    std::string_view pass(reinterpret_cast<const char*>(passphrase_.data()), passphrase_.size());
    return deriveS2KKey(s2k, pass, keyLength, *digest);
}

std::unique_ptr<CfbDecryptor> PBESecretKeyDecryptor::createDecryptor(int encAlgorithm,
                                                                     const Botan::secure_vector<std::uint8_t>& key,
                                                                     const std::vector<std::uint8_t>& iv) const {
    auto cipher = createBlockCipher(encAlgorithm, key.size());
    if (!cipher) throw OpenPgpFailure("cannot recognise cipher");
    try {
        if (iv.size() < cipher->block_size()) throw RuntimeFailure("IV shorter than the cipher's block");
        cipher->set_key(key);
    } catch (const Botan::Exception& e) {
        throw RuntimeFailure(e.what());
    }
    return std::make_unique<CfbDecryptor>(std::move(cipher), iv.data());
}

}  // namespace mailunwrap
