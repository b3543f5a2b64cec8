// The primitives of today's keys and AEAD data, per operation, with the
// libraries chosen for them beside the ones that were not:
//
// - one 10 MB message in 4 MiB chunks (three chunks and the final tag)
//   decrypted in place: EAX and GCM (nettle), OCB as the tool has it
//   (libgcrypt) and OCB with OpenSSL's libcrypto (EVP_aes_*_ocb), one keyed
//   context for all chunks;
// - one ECDH shared secret: the NIST curves, X25519 and X448 (nettle), the
//   brainpool curves as the tool has them (libcrypto's EC_POINT_mul) and
//   with libgcrypt (gcry_pk_decrypt of an ecdh enc-val).
//
// The libraries loaded on first use are linked here; what loading them costs
// a whole process is measured by bench/library_load.sh.
#include <benchmark/benchmark.h>
#include <gcrypt.h>
#include <nettle/curve25519.h>
#include <nettle/curve448.h>
#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/obj_mac.h>

#include <random>
#include <stdexcept>
#include <vector>

#include "crypto/aead.h"
#include "crypto/algorithms.h"
#include "crypto/ecdh.h"

namespace {

using mailunwrap::AeadCipher;
using mailunwrap::EcdhCurve;
using Bytes = std::vector<std::uint8_t>;

constexpr std::size_t kMessage = 10'000'000;
constexpr std::size_t kChunk = std::size_t{1} << 22;

Bytes randomBytes(std::size_t n) {
    static std::mt19937_64 random(1);
    Bytes out(n);
    for (auto& b : out) b = static_cast<std::uint8_t>(random());
    return out;
}

// Decrypts the message chunk by chunk where it lies, as SEIPD v2 does:
// nonce and associated data per chunk, then the final tag over nothing.
template <class Decrypt>
void chunked(benchmark::State& state, Decrypt&& decrypt) {
    Bytes message = randomBytes(kMessage);
    const Bytes tag = randomBytes(AeadCipher::kTagSize);
    for (auto _ : state) {
        std::uint64_t index = 0;
        for (std::size_t at = 0; at < message.size(); at += kChunk, ++index)
            benchmark::DoNotOptimize(decrypt(index, message.data() + at, std::min(kChunk, message.size() - at), tag));
        benchmark::DoNotOptimize(decrypt(index, nullptr, 0, tag));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(kMessage));
}

void BM_Aead(benchmark::State& state) {
    const int mode = static_cast<int>(state.range(0));
    const auto cipher = AeadCipher::create(mode, mailunwrap::symalgo::kAes128, randomBytes(16));
    Bytes nonce = randomBytes(cipher->nonceSize());
    const Bytes aad = randomBytes(5);
    chunked(state, [&](std::uint64_t index, std::uint8_t* data, std::size_t n, const Bytes& tag) {
        nonce.back() = static_cast<std::uint8_t>(index);
        return cipher->decrypt(nonce, aad, data, n, tag.data());
    });
}
BENCHMARK(BM_Aead)->ArgName("eax1_ocb2_gcm3")->Arg(1)->Arg(2)->Arg(3)->Unit(benchmark::kMillisecond);

// OCB with libcrypto instead: one context keyed once, a new nonce per chunk.
void BM_OcbLibcrypto(benchmark::State& state) {
    EVP_CIPHER_CTX* c = EVP_CIPHER_CTX_new();
    const Bytes key = randomBytes(16);
    Bytes nonce = randomBytes(15);
    const Bytes aad = randomBytes(5);
    if (EVP_DecryptInit_ex(c, EVP_aes_128_ocb(), nullptr, nullptr, nullptr) != 1 ||
        EVP_CIPHER_CTX_ctrl(c, EVP_CTRL_AEAD_SET_IVLEN, 15, nullptr) != 1 ||
        EVP_DecryptInit_ex(c, nullptr, nullptr, key.data(), nullptr) != 1) {
        throw std::runtime_error("OpenSSL OCB");
    }
    chunked(state, [&](std::uint64_t index, std::uint8_t* data, std::size_t n, const Bytes& tag) {
        nonce.back() = static_cast<std::uint8_t>(index);
        int out = 0;
        std::uint8_t none[16];
        EVP_DecryptInit_ex(c, nullptr, nullptr, nullptr, nonce.data());
        EVP_DecryptUpdate(c, nullptr, &out, aad.data(), static_cast<int>(aad.size()));
        if (n > 0) EVP_DecryptUpdate(c, data, &out, data, static_cast<int>(n));
        EVP_CIPHER_CTX_ctrl(c, EVP_CTRL_AEAD_SET_TAG, 16, const_cast<std::uint8_t*>(tag.data()));
        return EVP_DecryptFinal_ex(c, n > 0 ? data + out : none, &out) == 1;
    });
    EVP_CIPHER_CTX_free(c);
}
BENCHMARK(BM_OcbLibcrypto)->Unit(benchmark::kMillisecond);

struct Curve {
    EcdhCurve id;
    int nid;                 // OpenSSL's, for the Weierstrass curves
    const char* gcryptName;  // libgcrypt's, for brainpool
};
const Curve kCurves[] = {
    {EcdhCurve::kP256, NID_X9_62_prime256v1, nullptr},
    {EcdhCurve::kP384, NID_secp384r1, nullptr},
    {EcdhCurve::kP521, NID_secp521r1, nullptr},
    {EcdhCurve::kBrainpoolP256r1, NID_brainpoolP256r1, "brainpoolP256r1"},
    {EcdhCurve::kBrainpoolP384r1, NID_brainpoolP384r1, "brainpoolP384r1"},
    {EcdhCurve::kBrainpoolP512r1, NID_brainpoolP512r1, "brainpoolP512r1"},
    {EcdhCurve::kCurve25519, 0, nullptr},
    {EcdhCurve::kX448, 0, nullptr},
};

// A recipient's scalar and a sender's ephemeral point on the curve.
struct KeyPair {
    Bytes scalar, point;
};

KeyPair keyPair(const Curve& curve) {
    KeyPair k;
    if (curve.id == EcdhCurve::kCurve25519 || curve.id == EcdhCurve::kX448) {
        const std::size_t size = mailunwrap::ecdhFieldSize(curve.id);
        k.scalar = randomBytes(size);
        const Bytes other = randomBytes(size);
        k.point.resize(size);
        if (curve.id == EcdhCurve::kCurve25519) {
            curve25519_mul_g(k.point.data(), other.data());
        } else {
            curve448_mul_g(k.point.data(), other.data());
        }
        return k;
    }
    EC_GROUP* group = EC_GROUP_new_by_curve_name(curve.nid);
    BIGNUM* secret = BN_new();
    BIGNUM* other = BN_new();
    EC_POINT* point = EC_POINT_new(group);
    BN_rand_range(secret, EC_GROUP_get0_order(group));
    BN_rand_range(other, EC_GROUP_get0_order(group));
    EC_POINT_mul(group, point, other, nullptr, nullptr, nullptr);
    k.scalar.resize(static_cast<std::size_t>(BN_num_bytes(EC_GROUP_get0_order(group))));
    BN_bn2binpad(secret, k.scalar.data(), static_cast<int>(k.scalar.size()));
    k.point.resize(EC_POINT_point2oct(group, point, POINT_CONVERSION_UNCOMPRESSED, nullptr, 0, nullptr));
    EC_POINT_point2oct(group, point, POINT_CONVERSION_UNCOMPRESSED, k.point.data(), k.point.size(), nullptr);
    EC_POINT_free(point);
    BN_free(other);
    BN_free(secret);
    EC_GROUP_free(group);
    return k;
}

void BM_Ecdh(benchmark::State& state) {
    const Curve& curve = kCurves[state.range(0)];
    const KeyPair k = keyPair(curve);
    for (auto _ : state) benchmark::DoNotOptimize(mailunwrap::ecdhSharedSecret(curve.id, k.scalar, k.point));
}
BENCHMARK(BM_Ecdh)
    ->ArgName("p256_p384_p521_bp256_bp384_bp512_x25519_x448")
    ->DenseRange(0, 7)
    ->Unit(benchmark::kMicrosecond);

// Brainpool with libgcrypt instead: the key and the ephemeral point as
// S-expressions, as gcry_pk_decrypt takes them, for every operation.
void BM_BrainpoolGcrypt(benchmark::State& state) {
    const Curve& curve = kCurves[state.range(0)];
    const KeyPair k = keyPair(curve);
    if (gcry_check_version(GCRYPT_VERSION) == nullptr) throw std::runtime_error("libgcrypt");
    const std::string keyFormat = std::string("(private-key(ecc(curve ") + curve.gcryptName + ")(d%b)))";
    for (auto _ : state) {
        gcry_sexp_t key = nullptr;
        gcry_sexp_t data = nullptr;
        gcry_sexp_t shared = nullptr;
        gcry_sexp_build(&key, nullptr, keyFormat.c_str(), static_cast<int>(k.scalar.size()), k.scalar.data());
        gcry_sexp_build(&data, nullptr, "(enc-val(ecdh(e%b)))", static_cast<int>(k.point.size()), k.point.data());
        if (gcry_pk_decrypt(&shared, data, key) != 0) throw std::runtime_error("gcry_pk_decrypt");
        gcry_sexp_release(shared);
        gcry_sexp_release(data);
        gcry_sexp_release(key);
    }
}
BENCHMARK(BM_BrainpoolGcrypt)->ArgName("bp256_bp384_bp512")->DenseRange(3, 5)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
