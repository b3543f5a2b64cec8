// ct_inverse_mod_odd_modulus is marked deprecated in favour of inverse_mod,
// which branches on the parity of its argument before it gets there.
#define BOTAN_NO_DEPRECATED_WARNINGS
#include "openpgp/public_key_data_decryptor.h"

#include <string>

#include <botan/divide.h>
#include <botan/exceptn.h>
#include <botan/numthry.h>

#include "base/failures.h"
#include "crypto/rsa_private.h"
#include "openpgp/session_data.h"

namespace mailunwrap {

namespace {

[[noreturn]] void tooLong() {
    throw DataLengthFailure("attempt to process message too long for cipher");
}

const Botan::BigInt& value(const std::vector<Botan::BigInt>& values, std::size_t i) {
    if (i >= values.size()) {
        throw IndexFailure("encrypted session key holds " + std::to_string(values.size()) + " values");
    }
    return values[i];
}

}  // namespace

Botan::BigInt BcPublicKeyDataDecryptorFactory::rsaDecrypt(const Botan::BigInt& c) const {
    const PGPPrivateKey& k = key_;
    if (k.n < 3 || k.p < 3 || k.q < 3 || k.e < 1 || k.d < 1 || k.u < 1) {
        throw InvalidStateFailure("RSA private key parameters are not usable");
    }
    if (c.bytes() > k.n.bytes()) tooLong();
    if (c >= k.n) throw DataLengthFailure("input too large for RSA cipher.");
    return rsaPrivateOperation(k, c);
}

Botan::BigInt BcPublicKeyDataDecryptorFactory::elGamalDecrypt(const Botan::BigInt& c1, const Botan::BigInt& c2) const {
    const PGPPrivateKey& k = key_;
    if (k.p < 3 || k.p.is_even() || k.x < 1) {
        throw InvalidStateFailure("ElGamal private key parameters are not usable");
    }
    const std::size_t size = k.p.bytes();
    if (c1.bytes() > size || c2.bytes() > size) tooLong();
    // m = c2 / c1^x mod p. c1 and c2 are public and reduced as they come;
    // everything from s on depends on x and stays in Botan's constant-time
    // code: power_mod's fixed windows with constant-time table look-ups for
    // an odd modulus, the inversion for an odd modulus of a value below it,
    // and ct_modulo.
    const Botan::BigInt s = Botan::power_mod(c1 % k.p, k.x, k.p);
    return Botan::ct_modulo((c2 % k.p) * Botan::ct_inverse_mod_odd_modulus(s, k.p), k.p);
}

Botan::secure_vector<std::uint8_t> BcPublicKeyDataDecryptorFactory::recoverSessionData(
    int keyAlgorithm, const std::vector<Botan::BigInt>& encSessionKey) const {
    try {
        switch (keyAlgorithm) {
            case pkalgo::kRsaGeneral:
            case pkalgo::kRsaEncrypt: {
                if (!key_.isRsa()) {
                    throw TypeMismatchFailure("an RSA encrypted session key needs an RSA private key, not algorithm " +
                                              std::to_string(key_.algorithm));
                }
                Botan::BigInt m = rsaDecrypt(value(encSessionKey, 0));
                return decodeSessionData(m, key_.n.bytes());
            }
            case pkalgo::kElGamalEncrypt:
            case pkalgo::kElGamalGeneral: {
                if (!key_.isElGamal()) {
                    throw ArgumentFailure("ElGamalPrivateKeyParameters are required for decryption.");
                }
                Botan::BigInt m = elGamalDecrypt(value(encSessionKey, 0), value(encSessionKey, 1));
                return decodeSessionData(m, key_.p.bytes());
            }
            default:
                throw OpenPgpFailure("unknown asymmetric algorithm: " + std::to_string(keyAlgorithm));
        }
    } catch (const Botan::Exception& e) {
        // Arithmetic refused by the library: only a malformed key gets here.
        throw InvalidStateFailure(std::string("private key refused: ") + e.what());
    }
}

}  // namespace mailunwrap
