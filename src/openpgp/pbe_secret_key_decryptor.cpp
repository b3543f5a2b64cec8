#include "openpgp/pbe_secret_key_decryptor.h"

#include "base/failures.h"

namespace mailunwrap {

std::unique_ptr<Digest> BcPGPDigestCalculatorProvider::get(int hashAlgorithm) const {
    if (auto d = createDigest(hashAlgorithm)) return d;
    throw OpenPgpFailure("cannot recognise digest");
}

PBESecretKeyDecryptor::PBESecretKeyDecryptor(std::string_view passphrase, BcPGPDigestCalculatorProvider provider)
    : passphrase_(passphrase.begin(), passphrase.end()), provider_(provider) {}

SecureBytes PBESecretKeyDecryptor::makeKeyFromPassPhrase(int encAlgorithm, const S2K* s2k) const {
    auto digest = provider_.get(s2k ? s2k->hashAlgorithm : hashalgo::kMd5);
    std::size_t keyLength = symmetricKeySize(encAlgorithm);
    if (keyLength == 0) throw OpenPgpFailure("unknown symmetric algorithm: " + std::to_string(encAlgorithm));
    std::string_view pass(reinterpret_cast<const char*>(passphrase_.data()), passphrase_.size());
    return deriveS2KKey(s2k, pass, keyLength, *digest);
}

std::unique_ptr<CfbDecryptor> PBESecretKeyDecryptor::createDecryptor(int encAlgorithm, const SecureBytes& key,
                                                                     const std::vector<std::uint8_t>& iv) const {
    auto cipher = createBlockCipher(encAlgorithm);
    if (!cipher) throw OpenPgpFailure("cannot recognise cipher");
    if (iv.size() < cipher->blockSize()) throw RuntimeFailure("IV shorter than the cipher's block");
    cipher->setKey(key.data(), key.size());
    return std::make_unique<CfbDecryptor>(std::move(cipher), iv.data());
}

}  // namespace mailunwrap
