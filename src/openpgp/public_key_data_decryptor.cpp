#include "openpgp/public_key_data_decryptor.h"

#include <string>

#include "base/big_endian.h"
#include "base/failures.h"
#include "crypto/elgamal_private.h"
#include "crypto/rsa_private.h"
#include "openpgp/session_data.h"

namespace mailunwrap {

namespace {

const std::vector<std::uint8_t>& value(const std::vector<std::vector<std::uint8_t>>& values, std::size_t i) {
    if (i >= values.size()) {
        throw IndexFailure("encrypted session key holds " + std::to_string(values.size()) + " values");
    }
    return values[i];
}

}  // namespace

SecureBytes BcPublicKeyDataDecryptorFactory::recoverSessionData(
    int keyAlgorithm, const std::vector<std::vector<std::uint8_t>>& encSessionKey) const {
    switch (keyAlgorithm) {
    case pkalgo::kRsaGeneral:
    case pkalgo::kRsaEncrypt: {
        if (!key_.isRsa()) {
            throw TypeMismatchFailure("an RSA encrypted session key needs an RSA private key, not algorithm " +
                                      std::to_string(key_.algorithm));
        }
        const RsaPrivateNumbers numbers{key_.n, key_.e, key_.d, key_.p, key_.q, key_.u};
        SecureBytes m = rsaDecrypt(numbers, value(encSessionKey, 0));
        return decodeSessionData(m, significantOctets(key_.n).size());
    }
    case pkalgo::kElGamalEncrypt:
    case pkalgo::kElGamalGeneral: {
        if (!key_.isElGamal()) {
            throw ArgumentFailure("ElGamalPrivateKeyParameters are required for decryption.");
        }
        SecureBytes m = elGamalDecrypt({key_.p, key_.x}, value(encSessionKey, 0), value(encSessionKey, 1));
        return decodeSessionData(m, significantOctets(key_.p).size());
    }
    default: throw OpenPgpFailure("unknown asymmetric algorithm: " + std::to_string(keyAlgorithm));
    }
}

}  // namespace mailunwrap
