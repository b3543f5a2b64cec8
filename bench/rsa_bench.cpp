// One session key recovery attempt with an RSA-2048, RSA-3072 and RSA-4096
// key, as every key-ID or wildcard attempt costs after unlocking: the key's
// checks and CRT form, hogweed's blinded rsa_compute_root_tr with its
// result check, and EME-PKCS1-v1_5 decoding. Beside it the bare
// rsa_compute_root_tr on a key nettle has prepared once, the figure
// bench/floor.sh adds to the floor, and bench/rsa_vs_openssl.sh runs both
// beside `openssl speed`, which reuses one key (and its blinding) for every
// operation.
#include <benchmark/benchmark.h>

#include <sys/random.h>

#include <map>

#include <gmp.h>
#include <nettle/rsa.h>

#include "openpgp/public_key_data_decryptor.h"

namespace {

// A number as the key and the packets hold it: its octets.
std::vector<std::uint8_t> octets(const mpz_t v) {
    std::vector<std::uint8_t> out((mpz_sizeinbase(v, 2) + 7) / 8);
    mpz_export(out.data(), nullptr, 1, 1, 1, 0, v);
    return out;
}
mailunwrap::SecureBytes secretOctets(const mpz_t v) {
    const auto bytes = octets(v);
    return mailunwrap::SecureBytes(bytes.begin(), bytes.end());
}

void randomOctets(void*, std::size_t n, std::uint8_t* out) {
    while (n > 0) {
        const ssize_t got = ::getrandom(out, n, 0);
        if (got <= 0) continue;
        out += got;
        n -= static_cast<std::size_t>(got);
    }
}

struct Fixture {
    rsa_public_key pub;
    rsa_private_key priv;
    mpz_t c;
    mailunwrap::PGPPrivateKey key;
    std::vector<std::vector<std::uint8_t>> encrypted;
};

Fixture* makeFixture(std::size_t bits) {
    auto* out = new Fixture;
    rsa_public_key_init(&out->pub);
    rsa_private_key_init(&out->priv);
    mpz_set_ui(out->pub.e, 65537);
    if (rsa_generate_keypair(&out->pub, &out->priv, nullptr, randomOctets, nullptr, nullptr,
                             static_cast<unsigned>(bits), 0) != 1) {
        throw std::runtime_error("no RSA key");
    }
    // nettle's p, q, c = q^-1 mod p are OpenPGP's q, p and u = p^-1 mod q.
    out->key.algorithm = 1;
    out->key.n = octets(out->pub.n);
    out->key.e = octets(out->pub.e);
    out->key.d = secretOctets(out->priv.d);
    out->key.p = secretOctets(out->priv.q);
    out->key.q = secretOctets(out->priv.p);
    out->key.u = secretOctets(out->priv.c);
    // 0x00 0x02, padding, 0x00, AES-256 session block.
    std::vector<std::uint8_t> em = {0x00, 0x02};
    const std::size_t k = out->pub.size;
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
    mpz_init(out->c);
    mpz_import(out->c, em.size(), 1, 1, 1, 0, em.data());
    mpz_powm(out->c, out->c, out->pub.e, out->pub.n);
    out->encrypted = {octets(out->c)};
    return out;
}

const Fixture& fixture(std::size_t bits = 3072) {
    // Never destroyed: GMP's numbers live in secret memory.
    static auto& fixtures = *new std::map<std::size_t, Fixture*>();
    auto it = fixtures.find(bits);
    if (it == fixtures.end()) it = fixtures.emplace(bits, makeFixture(bits)).first;
    return *it->second;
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

// For comparison: hogweed's rsa_compute_root_tr alone, on a key it has
// prepared once.
void BM_RsaComputeRootTr(benchmark::State& state) {
    const Fixture& f = fixture(static_cast<std::size_t>(state.range(0)));
    mpz_t x;
    mpz_init(x);
    for (auto _ : state) {
        if (rsa_compute_root_tr(&f.pub, &f.priv, nullptr, randomOctets, x, f.c) != 1) state.SkipWithError("failed");
        benchmark::DoNotOptimize(x);
    }
    mpz_clear(x);
}
BENCHMARK(BM_RsaComputeRootTr)->Arg(2048)->Arg(3072)->Arg(4096)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
