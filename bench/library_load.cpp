// One process doing one small operation that needs a library loaded on
// first use, for bench/library_load.sh to compare with the same operation
// by nettle, which is linked: what loading and setting up each library
// costs a whole run. The first argument names the operation:
//
//   none              nothing (the start of a process linked as this one)
//   gcm               one 1 KiB chunk of AES-128 GCM (nettle)
//   ocb               one 1 KiB chunk of AES-128 OCB as the tool does it
//                     (libgcrypt, loaded and initialised)
//   ocb-libcrypto     the same with libcrypto: loaded, initialised without
//                     its configuration file, a library context of its own,
//                     AES-128-OCB fetched from it
//   p256              a P-256 key point checked (as a ring loads) and one
//                     P-256 ECDH shared secret (nettle)
//   brainpool-check   a brainpoolP256r1 key point checked, as a ring with
//                     such a key loads (libcrypto, loaded and set up)
//   brainpool         the same and one brainpoolP256r1 shared secret, as
//                     the tool does it (libcrypto)
//   brainpool-gcrypt  the shared secret with libgcrypt instead: loaded,
//                     initialised, gcry_pk_decrypt of an ecdh enc-val
//                     (which checks the point)
#include <dlfcn.h>
#include <gcrypt.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <cstdio>
#include <cstring>
#include <exception>
#include <stdexcept>
#include <string>
#include <vector>

#include "crypto/aead.h"
#include "crypto/algorithms.h"
#include "crypto/curve_points.h"
#include "crypto/ecdh.h"
#include "crypto/secure_bytes.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// A brainpoolP256r1 scalar and a point of the curve (the base point).
const char* const kScalar = "2b7c1bbd9f32d0cbd5d4c4ec5ad3a6b4e3c1a1e2b3c4d5e6f708192a3b4c5d6e";
const char* const kBrainpoolBase =
    "048bd2aeb9cb7e57cb2c4b482ffc81b7afb9de27e1e3bd23c23a4453bd9ace3262547ef835c3dac4fd97f8461a14611dc9c27745132ded8e54"
    "5c1d54c72f046997";
// P-256's base point.
const char* const kP256Base =
    "046b17d1f2e12c4247f8bce6e563a440f277037d812deb33a0f4a13945d898c2964fe342e2fe1a7f9b8ee7eb4a7c0f9e162bce33576b315ec"
    "ecbb6406837bf51f5";

Bytes fromHex(const char* hex) {
    Bytes out;
    for (std::size_t i = 0; hex[i] != 0 && hex[i + 1] != 0; i += 2)
        out.push_back(static_cast<std::uint8_t>(std::stoi(std::string(hex + i, 2), nullptr, 16)));
    return out;
}

template <class F>
F symbol(void* handle, const char* name) {
    void* address = ::dlsym(handle, name);
    if (address == nullptr) throw std::runtime_error(name);
    return reinterpret_cast<F>(address);
}

bool aead(int mode) {
    const Bytes key(16, 1);
    Bytes chunk(1024, 2);
    const std::uint8_t tag[16] = {};
    const auto cipher = mailunwrap::AeadCipher::create(mode, mailunwrap::symalgo::kAes128, key);
    const Bytes nonce(cipher->nonceSize(), 3);
    return cipher->decrypt(nonce, {}, chunk.data(), chunk.size(), tag);
}

bool ocbLibcrypto() {
    void* h = ::dlopen("libcrypto.so.3", RTLD_NOW | RTLD_LOCAL);
    if (h == nullptr) throw std::runtime_error("libcrypto.so.3");
    symbol<decltype(&OPENSSL_init_crypto)>(h, "OPENSSL_init_crypto")(
        OPENSSL_INIT_NO_LOAD_CONFIG | OPENSSL_INIT_NO_ADD_ALL_CIPHERS | OPENSSL_INIT_NO_ADD_ALL_DIGESTS, nullptr);
    OSSL_LIB_CTX* context = symbol<decltype(&OSSL_LIB_CTX_new)>(h, "OSSL_LIB_CTX_new")();
    EVP_CIPHER* ocb = symbol<decltype(&EVP_CIPHER_fetch)>(h, "EVP_CIPHER_fetch")(context, "AES-128-OCB", nullptr);
    EVP_CIPHER_CTX* c = symbol<decltype(&EVP_CIPHER_CTX_new)>(h, "EVP_CIPHER_CTX_new")();
    const auto init = symbol<decltype(&EVP_DecryptInit_ex)>(h, "EVP_DecryptInit_ex");
    const auto control = symbol<decltype(&EVP_CIPHER_CTX_ctrl)>(h, "EVP_CIPHER_CTX_ctrl");
    const auto update = symbol<decltype(&EVP_DecryptUpdate)>(h, "EVP_DecryptUpdate");
    const auto final = symbol<decltype(&EVP_DecryptFinal_ex)>(h, "EVP_DecryptFinal_ex");
    const Bytes key(16, 1);
    const Bytes nonce(15, 3);
    Bytes chunk(1024, 2);
    std::uint8_t tag[16] = {};
    int n = 0;
    init(c, ocb, nullptr, nullptr, nullptr);
    control(c, EVP_CTRL_AEAD_SET_IVLEN, 15, nullptr);
    init(c, nullptr, nullptr, key.data(), nonce.data());
    update(c, chunk.data(), &n, chunk.data(), static_cast<int>(chunk.size()));
    control(c, EVP_CTRL_AEAD_SET_TAG, 16, tag);
    return final(c, chunk.data() + n, &n) == 1;
}

bool brainpoolGcrypt() {
    void* h = ::dlopen("libgcrypt.so.20", RTLD_NOW | RTLD_LOCAL);
    if (h == nullptr) throw std::runtime_error("libgcrypt.so.20");
    const auto control = symbol<decltype(&gcry_control)>(h, "gcry_control");
    if (symbol<decltype(&gcry_check_version)>(h, "gcry_check_version")(GCRYPT_VERSION) == nullptr)
        throw std::runtime_error("old libgcrypt");
    control(GCRYCTL_DISABLE_SECMEM, 0);
    control(GCRYCTL_INITIALIZATION_FINISHED, 0);
    const auto build = symbol<decltype(&gcry_sexp_build)>(h, "gcry_sexp_build");
    const Bytes scalar = fromHex(kScalar);
    const Bytes point = fromHex(kBrainpoolBase);
    gcry_sexp_t key = nullptr;
    gcry_sexp_t data = nullptr;
    gcry_sexp_t shared = nullptr;
    build(&key, nullptr, "(private-key(ecc(curve brainpoolP256r1)(d%b)))", static_cast<int>(scalar.size()),
          scalar.data());
    build(&data, nullptr, "(enc-val(ecdh(e%b)))", static_cast<int>(point.size()), point.data());
    return symbol<decltype(&gcry_pk_decrypt)>(h, "gcry_pk_decrypt")(&shared, data, key) == 0;
}

}  // namespace

namespace {

int run(const std::string& what) {
    bool done = true;
    if (what == "gcm") {
        done = !aead(mailunwrap::aeadalgo::kGcm);  // the tag is not the chunk's
    } else if (what == "ocb") {
        done = !aead(mailunwrap::aeadalgo::kOcb);
    } else if (what == "ocb-libcrypto") {
        done = !ocbLibcrypto();
    } else if (what == "p256") {
        const Bytes point = fromHex(kP256Base);
        done = mailunwrap::isOnCurve("1.2.840.10045.3.1.7", point) == true &&
               mailunwrap::ecdhSharedSecret(mailunwrap::EcdhCurve::kP256, fromHex(kScalar), point).size() == 32;
    } else if (what == "brainpool-check" || what == "brainpool") {
        const Bytes point = fromHex(kBrainpoolBase);
        done = mailunwrap::isOnCurve("1.3.36.3.3.2.8.1.1.7", point) == true &&
               (what == "brainpool-check" ||
                mailunwrap::ecdhSharedSecret(mailunwrap::EcdhCurve::kBrainpoolP256r1, fromHex(kScalar), point).size() ==
                    32);
    } else if (what == "brainpool-gcrypt") {
        done = brainpoolGcrypt();
    } else if (what != "none") {
        std::fprintf(stderr, "library_load: unknown operation %s\n", what.c_str());
        return 2;
    }
    return done ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        return run(argc > 1 ? argv[1] : "none");
    } catch (const std::exception& e) {
        std::fprintf(stderr, "library_load: %s\n", e.what());
        return 2;
    }
}
