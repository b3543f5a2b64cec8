// One session key recovery attempt with an RSA-2048, RSA-3072 and RSA-4096
// key, as every key-ID or wildcard attempt costs after unlocking: the key
// handed to OpenSSL, its blinded CRT private operation with the result
// check, and EME-PKCS1-v1_5 decoding. bench/rsa_vs_openssl.sh runs it beside
// `openssl speed`, which reuses one key (and its blinding) for every
// operation.
#include <benchmark/benchmark.h>

#include <map>

#include <botan/auto_rng.h>
#include <botan/numthry.h>
#include <botan/pubkey.h>
#include <botan/rsa.h>

#include "openpgp/public_key_data_decryptor.h"

namespace {

using Botan::BigInt;

// A number as the key and the packets hold it: its octets.
std::vector<std::uint8_t> octets(const BigInt& v) { return BigInt::encode(v); }
mailunwrap::SecureBytes secretOctets(const BigInt& v) {
    const auto bytes = BigInt::encode_locked(v);
    return mailunwrap::SecureBytes(bytes.begin(), bytes.end());
}

struct Fixture {
    std::unique_ptr<Botan::RSA_PrivateKey> botanKey;
    mailunwrap::PGPPrivateKey key;
    std::vector<std::vector<std::uint8_t>> encrypted;
};

Fixture makeFixture(std::size_t bits) {
    Botan::AutoSeeded_RNG rng;
    Fixture out;
    out.botanKey = std::make_unique<Botan::RSA_PrivateKey>(rng, bits);
    out.key.algorithm = 1;
    const Botan::RSA_PrivateKey& rsa = *out.botanKey;
    out.key.n = octets(rsa.get_n());
    out.key.e = octets(rsa.get_e());
    out.key.d = secretOctets(rsa.get_d());
    out.key.p = secretOctets(rsa.get_p());
    out.key.q = secretOctets(rsa.get_q());
    out.key.u = secretOctets(Botan::inverse_mod(rsa.get_p(), rsa.get_q()));
    // 0x00 0x02, padding, 0x00, AES-256 session block.
    std::vector<std::uint8_t> em = {0x00, 0x02};
    const std::size_t k = rsa.get_n().bytes();
    while (em.size() < k - 36) em.push_back(0x5A);
    em.push_back(0x00);
    em.push_back(9);
    unsigned sum = 0;
    for (int i = 0; i < 32; ++i) {
        em.push_back(static_cast<std::uint8_t>(i * 7 + 1));
        sum += em.back();
    }
    em.push_back(static_cast<std::uint8_t>(sum >> 8));
    em.push_back(static_cast<std::uint8_t>(sum));
    out.encrypted = {octets(Botan::power_mod(BigInt(em.data(), em.size()), rsa.get_e(), rsa.get_n()))};
    return out;
}

const Fixture& fixture(std::size_t bits = 3072) {
    // Never destroyed: the keys' secure memory belongs to Botan's pool.
    static auto& fixtures = *new std::map<std::size_t, Fixture>();
    auto it = fixtures.find(bits);
    if (it == fixtures.end()) it = fixtures.emplace(bits, makeFixture(bits)).first;
    return it->second;
}

// The key size is the benchmark's argument.
void BM_RecoverSessionDataRsa(benchmark::State& state) {
    const Fixture& f = fixture(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        // A new decryptor per attempt, as every attempt builds one.
        mailunwrap::BcPublicKeyDataDecryptorFactory factory(f.key);
        auto block = factory.recoverSessionData(1, f.encrypted);
        benchmark::DoNotOptimize(block.data());
    }
}
BENCHMARK(BM_RecoverSessionDataRsa)->Arg(2048)->Arg(3072)->Arg(4096)->Unit(benchmark::kMillisecond);

// For comparison: Botan's own RSA decryption, set up per attempt.
void BM_BotanRsa3072PerAttempt(benchmark::State& state) {
    const Fixture& f = fixture();
    Botan::AutoSeeded_RNG rng;
    const auto ct = BigInt::encode_1363(BigInt(f.encrypted[0].data(), f.encrypted[0].size()), f.key.n.size());
    for (auto _ : state) {
        Botan::PK_Decryptor_EME dec(*f.botanKey, rng, "EME-PKCS1-v1_5");
        auto pt = dec.decrypt(ct);
        benchmark::DoNotOptimize(pt.data());
    }
}
BENCHMARK(BM_BotanRsa3072PerAttempt)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
