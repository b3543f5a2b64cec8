#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/failures.h"
#include "openpgp/public_key_data_decryptor.h"
#include "support/numbers.h"

namespace mailunwrap {
namespace {

using Bytes = std::vector<std::uint8_t>;
using test::BigInt;
using test::powerMod;

// A private key's numbers, computed with here; privateKey() hands them over
// as the code under test holds them.
struct TestKey {
    int algorithm = 0;
    BigInt n, e, d, p, q, u, g, y, x;

    bool isRsa() const {
        PGPPrivateKey k;
        k.algorithm = algorithm;
        return k.isRsa();
    }
    PGPPrivateKey privateKey() const {
        PGPPrivateKey k;
        k.algorithm = algorithm;
        k.n = test::octetsOf(n);
        k.e = test::octetsOf(e);
        k.d = test::secretOctetsOf(d);
        k.p = test::secretOctetsOf(p);
        k.q = test::secretOctetsOf(q);
        k.u = test::secretOctetsOf(u);
        k.g = test::octetsOf(g);
        k.y = test::octetsOf(y);
        k.x = test::secretOctetsOf(x);
        return k;
    }
};

std::vector<Bytes> octetsOf(const std::vector<BigInt>& values) {
    std::vector<Bytes> out;
    out.reserve(values.size());
    for (const BigInt& v : values) out.push_back(test::octetsOf(v));
    return out;
}

struct Keys {
    TestKey rsa, elGamal;
    TestKey rsaUnequalPrimes;  // p and q of different lengths
};

// One RSA and one ElGamal key for the whole suite.
const Keys& keys() {
    static const Keys all = [] {
        Keys out;
        const test::RsaNumbers rsa = test::generateRsa(1024);
        out.rsa.algorithm = 1;
        out.rsa.n = rsa.n;
        out.rsa.e = rsa.e;
        out.rsa.d = rsa.d;
        out.rsa.p = rsa.p;
        out.rsa.q = rsa.q;
        out.rsa.u = rsa.u;  // OpenPGP's u = p^-1 mod q
        {
            const BigInt e(65537);
            TestKey& k = out.rsaUnequalPrimes;
            k.algorithm = 1;
            k.e = e;
            k.p = test::randomPrime(480, e);
            k.q = test::randomPrime(560, e);
            k.n = k.p * k.q;
            BigInt lambda;
            const BigInt p1 = k.p - 1, q1 = k.q - 1;
            mpz_lcm(lambda.get_mpz_t(), p1.get_mpz_t(), q1.get_mpz_t());
            k.d = test::inverseMod(e, lambda);
            k.u = test::inverseMod(k.p, k.q);
        }
        out.elGamal.algorithm = 16;
        out.elGamal.p = test::modpPrime(1024);
        out.elGamal.g = 2;
        out.elGamal.x = test::randomBetween(2, out.elGamal.p - 2);
        out.elGamal.y = powerMod(out.elGamal.g, out.elGamal.x, out.elGamal.p);
        return out;
    }();
    return all;
}

std::size_t modulusLength(const TestKey& key) { return test::bytesOf(key.isRsa() ? key.n : key.p); }

// The encrypted session key for the plain value m.
std::vector<BigInt> encryptValue(const TestKey& key, const BigInt& m) {
    if (key.isRsa()) return {powerMod(m, key.e, key.n)};
    const BigInt k = test::randomBetween(2, key.p - 2);
    return {powerMod(key.g, k, key.p), BigInt(m * powerMod(key.y, k, key.p)) % key.p};
}

// 0x00 0x02, `padding` non-zero octets, 0x00 (unless left out) and the
// message.
Bytes pkcs1Block(const Bytes& message, std::size_t padding, bool separator = true) {
    Bytes em = {0x00, 0x02};
    for (std::size_t i = 0; i < padding; ++i) em.push_back(static_cast<std::uint8_t>(1 + (i * 37) % 255));
    if (separator) em.push_back(0x00);
    em.insert(em.end(), message.begin(), message.end());
    return em;
}

Bytes standardBlock(const TestKey& key, const Bytes& message) {
    return pkcs1Block(message, modulusLength(key) - 3 - message.size());
}

BigInt toNumber(const Bytes& b) { return test::numberOf(b); }

Bytes aesSessionBlock() {
    Bytes b = {7};
    unsigned sum = 0;
    for (int i = 0; i < 16; ++i) {
        b.push_back(static_cast<std::uint8_t>(0xA0 + i));
        sum += b.back();
    }
    b.push_back(static_cast<std::uint8_t>(sum >> 8));
    b.push_back(static_cast<std::uint8_t>(sum));
    return b;
}

std::string recoverReport(const TestKey& key, int algorithm, const std::vector<BigInt>& values) {
    try {
        const PGPPrivateKey privateKey = key.privateKey();
        BcPublicKeyDataDecryptorFactory(privateKey).recoverSessionData(algorithm, octetsOf(values));
        return "";
    } catch (const Failure& f) {
        return f.report();
    }
}

TEST(SessionRecovery, RsaAndElGamalRecoverTheSessionBlock) {
    const Bytes block = aesSessionBlock();
    struct Case {
        const TestKey* key;
        int entryAlgorithm;
    } cases[] = {{&keys().rsa, 1},
                 {&keys().rsa, 2},
                 {&keys().rsaUnequalPrimes, 1},
                 {&keys().elGamal, 16},
                 {&keys().elGamal, 20}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.entryAlgorithm);
        std::vector<Bytes> enc = octetsOf(encryptValue(*c.key, toNumber(standardBlock(*c.key, block))));
        const PGPPrivateKey privateKey = c.key->privateKey();
        BcPublicKeyDataDecryptorFactory factory(privateKey);
        // Each attempt draws a new blinding factor; the result stays the same.
        for (int attempt = 0; attempt < 3; ++attempt) {
            SecureBytes got = factory.recoverSessionData(c.entryAlgorithm, enc);
            EXPECT_EQ(Bytes(got.begin(), got.end()), block);
        }
    }
}

TEST(SessionRecovery, Pkcs1Decoding) {
    const Bytes message = {9, 1, 2, 3, 4, 5, 6, 7, 8};
    for (const TestKey* key : {&keys().rsa, &keys().elGamal}) {
        const std::size_t k = modulusLength(*key);
        SCOPED_TRACE(k);
        auto shifted = [&](std::size_t zeros, std::uint8_t type) {
            // `zeros` leading zero octets, then the type and a full padding.
            Bytes em(zeros, 0x00);
            em.push_back(type);
            while (em.size() < k - message.size() - 1) em.push_back(0x5A);
            em.push_back(0x00);
            em.insert(em.end(), message.begin(), message.end());
            return em;
        };
        struct Case {
            const char* name;
            Bytes em;
            std::string outcome;  // reason, or "" when the message comes out
            Bytes recovered;
        } cases[] = {
            {"standard", standardBlock(*key, message), "", message},
            {"8 padding octets", pkcs1Block(Bytes(k - 11, 0x42), 8), "", Bytes(k - 11, 0x42)},
            {"no message", pkcs1Block({}, k - 3), "", {}},
            {"value 0", {}, "block truncated", {}},
            {"value 5", {0x05}, "block truncated", {}},
            {"12 leading zero octets", shifted(12, 0x02), "block truncated", {}},
            {"type 1", shifted(1, 0x01), "unknown block type", {}},
            {"2 leading zero octets, type 2", shifted(2, 0x02), "block incorrect size", {}},
            {"2 leading zero octets, type 1", shifted(2, 0x01), "unknown block type", {}},
            {"11 leading zero octets, type 2", shifted(11, 0x02), "block incorrect size", {}},
            {"no leading zero octet, type 2", shifted(0, 0x02), "block incorrect size", {}},
            {"7 padding octets", pkcs1Block(Bytes(k - 10, 0x42), 7), "no data in block", {}},
            {"no separator", pkcs1Block({}, k - 2, false), "no data in block", {}},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            std::vector<BigInt> enc = encryptValue(*key, toNumber(c.em));
            if (c.outcome.empty()) {
                const PGPPrivateKey privateKey = key->privateKey();
                auto got =
                    BcPublicKeyDataDecryptorFactory(privateKey).recoverSessionData(key->algorithm, octetsOf(enc));
                EXPECT_EQ(Bytes(got.begin(), got.end()), c.recovered);
            } else if (toNumber(c.em) == 0 && !key->isRsa()) {
                // ElGamal encrypts 0 as c2 = 0, which is refused before decryption.
                EXPECT_EQ(recoverReport(*key, key->algorithm, enc),
                          "mailunwrap::ArgumentFailure: ElGamal value out of range");
            } else {
                EXPECT_EQ(recoverReport(*key, key->algorithm, enc),
                          "mailunwrap::OpenPgpFailure: exception encrypting session info: " + c.outcome);
            }
        }
    }
}

TEST(SessionRecovery, RefusedEntries) {
    const TestKey& rsa = keys().rsa;
    const TestKey& elg = keys().elGamal;
    const BigInt rsaValue = encryptValue(rsa, toNumber(standardBlock(rsa, aesSessionBlock())))[0];
    const std::vector<BigInt> elgValues = encryptValue(elg, toNumber(standardBlock(elg, aesSessionBlock())));
    const BigInt overLong = test::powerOf2(8 * test::bytesOf(rsa.n));  // one octet longer than n
    TestKey elgEvenPrime = elg;
    elgEvenPrime.p -= 1;
    TestKey elgLongExponent = elg;
    elgLongExponent.x = elg.p - 1;
    struct Case {
        const char* name;
        const TestKey* key;
        int algorithm;
        std::vector<BigInt> values;
        std::string report;  // a prefix of the expected report
    } cases[] = {
        {"RSA entry, ElGamal key", &elg, 1, {rsaValue}, "mailunwrap::TypeMismatchFailure"},
        {"ElGamal entry, RSA key", &rsa, 16, elgValues,
         "mailunwrap::ArgumentFailure: ElGamalPrivateKeyParameters are required for decryption."},
        {"ECDH entry", &rsa, 18, {rsaValue}, "mailunwrap::OpenPgpFailure: unknown asymmetric algorithm: 18"},
        {"RSA value longer than n",
         &rsa,
         1,
         {overLong},
         "mailunwrap::DataLengthFailure: attempt to process message too long for cipher"},
        {"RSA value equal to n", &rsa, 1, {rsa.n}, "mailunwrap::DataLengthFailure: input too large for RSA cipher."},
        {"RSA value above n",
         &rsa,
         2,
         {overLong - 1},
         "mailunwrap::DataLengthFailure: input too large for RSA cipher."},
        {"ElGamal c1 longer than p",
         &elg,
         16,
         {test::powerOf2(8 * test::bytesOf(elg.p)), elgValues[1]},
         "mailunwrap::DataLengthFailure: attempt to process message too long for cipher"},
        {"ElGamal c2 longer than p",
         &elg,
         20,
         {elgValues[0], test::powerOf2(8 * test::bytesOf(elg.p) + 5)},
         "mailunwrap::DataLengthFailure: attempt to process message too long for cipher"},
        {"ElGamal c1 = p", &elg, 16, {elg.p, elgValues[1]}, "mailunwrap::ArgumentFailure: ElGamal value out of range"},
        {"ElGamal key with an even prime", &elgEvenPrime, 16, elgValues,
         "mailunwrap::InvalidStateFailure: ElGamal private key parameters are not usable"},
        {"ElGamal key with x = p - 1", &elgLongExponent, 16, elgValues,
         "mailunwrap::InvalidStateFailure: ElGamal private key parameters are not usable"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string report = recoverReport(*c.key, c.algorithm, c.values);
        EXPECT_EQ(report.substr(0, c.report.size()), c.report) << report;
        EXPECT_FALSE(report.empty());
    }
}

}  // namespace
}  // namespace mailunwrap
