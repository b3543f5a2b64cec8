// Montgomery_Params is marked as a header to become internal; it is the one
// way to run Montgomery arithmetic without the per-call set-up of power_mod.
#define BOTAN_NO_DEPRECATED_WARNINGS
#include "openpgp/public_key_data_decryptor.h"

#include <string>

#include <botan/exceptn.h>
#include <botan/monty.h>
#include <botan/numthry.h>
#include <botan/system_rng.h>

#include "base/failures.h"
#include "openpgp/ifma_power.h"
#include "openpgp/session_data.h"
#include "openpgp/vartime_inverse.h"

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

constexpr std::size_t kWindowBits = 4;

// x^exp mod p in Montgomery form, by fixed windows whose table entry is
// picked with a constant-time scan; the number of windows follows the size
// of p, not of the exponent. xm is in Montgomery form.
Botan::BigInt montyPower(const Botan::Montgomery_Params& mp, const Botan::BigInt& xm, const Botan::BigInt& exp,
                         Botan::secure_vector<Botan::word>& ws) {
    const std::size_t words = mp.p_words();
    const std::size_t entries = std::size_t(1) << kWindowBits;
    auto wordsOf = [words](const Botan::BigInt& v) {
        Botan::secure_vector<Botan::word> out(words);
        for (std::size_t i = 0; i < words; ++i) out[i] = v.word_at(i);
        return out;
    };
    std::vector<Botan::secure_vector<Botan::word>> table;
    table.reserve(entries);
    table.push_back(wordsOf(mp.R1()));  // 1
    table.push_back(wordsOf(xm));
    Botan::BigInt acc = xm;
    for (std::size_t i = 2; i < entries; ++i) {
        mp.mul_by(acc, xm, ws);
        table.push_back(wordsOf(acc));
    }
    Botan::secure_vector<Botan::word> pick(words);
    Botan::BigInt z = mp.R1();
    const std::size_t windows = (mp.p().bits() + kWindowBits - 1) / kWindowBits;
    for (std::size_t w = windows; w-- > 0;) {
        for (std::size_t i = 0; i < kWindowBits; ++i) mp.square_this(z, ws);
        const Botan::word nibble = exp.get_substring(w * kWindowBits, kWindowBits);
        for (std::size_t k = 0; k < words; ++k) pick[k] = 0;
        for (std::size_t j = 0; j < entries; ++j) {
            // all ones when j == nibble, else zero, without a branch
            const Botan::word diff = static_cast<Botan::word>(j) ^ nibble;
            const Botan::word mask = ((diff | (0 - diff)) >> (sizeof(Botan::word) * 8 - 1)) - 1;
            const Botan::word* e = table[j].data();
            for (std::size_t k = 0; k < words; ++k) pick[k] |= e[k] & mask;
        }
        mp.mul_by(z, pick, ws);
    }
    Botan::secure_scrub_memory(pick.data(), pick.size() * sizeof(Botan::word));
    return z;
}

// One prime's half of the private operation, c^d mod pr with dx = d mod
// (pr - 1), with the base blinded: for a fresh random r,
// (c r^e)^d r^-1 = c^d mod pr. Blinding both halves with independent
// factors is the same as blinding mod n with the factor that the Chinese
// remainder theorem makes of them.
class BlindedHalf {
public:
    BlindedHalf(const Botan::BigInt& c, const Botan::BigInt& pr, const Botan::BigInt& e,
                Botan::RandomNumberGenerator& rng)
        : mp_(pr), r_(Botan::BigInt::random_integer(rng, 1, pr)), b_(Botan::BigInt::random_integer(rng, 1, pr)) {
        const Botan::BigInt rm = mp_.mul(r_, mp_.R2(), ws_);
        // r^e: e is public, plain square-and-multiply.
        Botan::BigInt rem = rm;
        for (std::size_t i = e.bits() - 1; i-- > 0;) {
            mp_.square_this(rem, ws_);
            if (e.get_bit(i)) mp_.mul_by(rem, rm, ws_);
        }
        Botan::BigInt blinded = mp_.mul(c % pr, mp_.R2(), ws_);
        mp_.mul_by(blinded, rem, ws_);
        input_ = mp_.redc(blinded, ws_);
    }

    // (c r^e)^dx mod pr: by the IFMA arithmetic where it serves this prime
    // alone, else by Botan's.
    Botan::BigInt power(const Botan::BigInt& dx) {
        if (auto z = ifmaPowerMod(mp_.p(), input_, dx)) return *z;
        return mp_.redc(montyPower(mp_, mp_.mul(input_, mp_.R2(), ws_), dx, ws_), ws_);
    }

    // m from z = m r mod pr. r^-1 comes from the fast variable-time
    // inverse, run on r b for the second random b so that what it sees is
    // independent of r: t = r b R^-1, t^-1 = r^-1 b^-1 R, t^-1 b R^-1 = r^-1.
    Botan::BigInt unblind(const Botan::BigInt& z) {
        const Botan::BigInt rInverse = mp_.mul(inverseModVartime(mp_.mul(r_, b_, ws_), mp_.p()), b_, ws_);
        return mp_.mul(mp_.mul(z, mp_.R2(), ws_), rInverse, ws_);
    }

private:
    const Botan::Montgomery_Params mp_;
    Botan::secure_vector<Botan::word> ws_;
    const Botan::BigInt r_, b_;
    Botan::BigInt input_;  // c r^e mod pr
};

}  // namespace

Botan::BigInt BcPublicKeyDataDecryptorFactory::rsaDecrypt(const Botan::BigInt& c) const {
    const PGPPrivateKey& k = key_;
    if (k.n < 3 || k.p < 3 || k.q < 3 || k.e < 1 || k.d < 1 || k.u < 1) {
        throw InvalidStateFailure("RSA private key parameters are not usable");
    }
    if (c.bytes() > k.n.bytes()) tooLong();
    if (c >= k.n) throw DataLengthFailure("input too large for RSA cipher.");

    Botan::System_RNG rng;
    const Botan::BigInt dp = k.d % (k.p - 1);
    const Botan::BigInt dq = k.d % (k.q - 1);
    Botan::BigInt m1, m2;
    if (auto both = ifmaRsaHalves(c, k.p, dp, k.q, dq, k.e, rng)) {
        m1 = std::move(both->first);
        m2 = std::move(both->second);
    } else {
        BlindedHalf hp(c, k.p, k.e, rng), hq(c, k.q, k.e, rng);
        m1 = hp.unblind(hp.power(dp));
        m2 = hq.unblind(hq.power(dq));
    }
    // Garner's recombination with u = p^-1 mod q: m = m1 + p ((m2 - m1) u mod q).
    Botan::BigInt diff = m2 - (m1 % k.q);
    if (diff.is_negative()) diff += k.q;
    const Botan::BigInt h = (diff * k.u) % k.q;
    return (m1 + k.p * h) % k.n;
}

Botan::BigInt BcPublicKeyDataDecryptorFactory::elGamalDecrypt(const Botan::BigInt& c1, const Botan::BigInt& c2) const {
    const PGPPrivateKey& k = key_;
    if (k.p < 3 || k.x < 1) throw InvalidStateFailure("ElGamal private key parameters are not usable");
    const std::size_t size = k.p.bytes();
    if (c1.bytes() > size || c2.bytes() > size) tooLong();
    // m = c2 / c1^x mod p
    const Botan::BigInt s = Botan::power_mod(c1 % k.p, k.x, k.p);
    return ((c2 % k.p) * Botan::inverse_mod(s, k.p)) % k.p;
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
