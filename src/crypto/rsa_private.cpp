#include "crypto/rsa_private.h"

#include <algorithm>
#include <memory>

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/provider.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>

#include "base/failures.h"
#include "crypto/library_failures.h"
#include "crypto/numbers.h"

namespace mailunwrap {

namespace {

using crypto_detail::Refusal;

[[noreturn]] void refused() { crypto_detail::raiseOpenSslFailure(Refusal::kKey, nullptr); }

[[noreturn]] void unavailable(const char* what) { crypto_detail::raiseOpenSslFailure(Refusal::kRuntime, what); }

struct Free {
    void operator()(BIGNUM* p) const { BN_clear_free(p); }
    void operator()(BN_CTX* p) const { BN_CTX_free(p); }
    void operator()(OSSL_PARAM_BLD* p) const { OSSL_PARAM_BLD_free(p); }
    void operator()(OSSL_PARAM* p) const { OSSL_PARAM_free(p); }
    void operator()(EVP_PKEY_CTX* p) const { EVP_PKEY_CTX_free(p); }
    void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
template <class T>
using Owned = std::unique_ptr<T, Free>;

// The library context every operation runs in: the built-in default
// provider and nothing else. No configuration file is read, neither into
// this context nor into the library's global one, so that neither a system
// openssl.cnf nor OPENSSL_CONF can add engines, providers or properties.
// Nor are the library's legacy tables of every cipher and digest built: a
// context copies all their names into its own on its first fetch (about
// 1 ms), and the provider's names are all the fetches here use.
class Library {
public:
    Library() {
        if (OPENSSL_init_crypto(
                OPENSSL_INIT_NO_LOAD_CONFIG | OPENSSL_INIT_NO_ADD_ALL_CIPHERS | OPENSSL_INIT_NO_ADD_ALL_DIGESTS,
                nullptr) != 1) {
            unavailable("OpenSSL cannot be initialised");
        }
        ctx_ = OSSL_LIB_CTX_new();
        if (ctx_ == nullptr) unavailable("OpenSSL library context unavailable");
        provider_ = OSSL_PROVIDER_load(ctx_, "default");
        if (provider_ == nullptr) {
            OSSL_LIB_CTX_free(ctx_);
            unavailable("OpenSSL default provider unavailable");
        }
        // The blinding factors come from a Hash_DRBG with SHA-256 (SP 800-90A,
        // seeded by the operating system) rather than the default CTR_DRBG
        // with AES-256: the same strength, and setting it up fetches the
        // provider's digests instead of all its ciphers, about a third less
        // work in a run that reaches an RSA key.
        if (RAND_set_DRBG_type(ctx_, "HASH-DRBG", nullptr, nullptr, "SHA256") != 1) {
            OSSL_PROVIDER_unload(provider_);
            OSSL_LIB_CTX_free(ctx_);
            unavailable("OpenSSL random generator unavailable");
        }
    }
    ~Library() {
        OSSL_PROVIDER_unload(provider_);
        OSSL_LIB_CTX_free(ctx_);
    }
    Library(const Library&) = delete;
    Library& operator=(const Library&) = delete;

    OSSL_LIB_CTX* ctx() const { return ctx_; }

private:
    OSSL_LIB_CTX* ctx_ = nullptr;
    OSSL_PROVIDER* provider_ = nullptr;
};

OSSL_LIB_CTX* library() {
    static Library lib;
    return lib.ctx();
}

// A copy of v; flagged secure, so that the library keeps its copies of the
// value in memory that is cleared when freed.
Owned<BIGNUM> toBn(std::span<const std::uint8_t> v) {
    const std::span<const std::uint8_t> bytes = significantOctets(v);
    Owned<BIGNUM> bn(BN_secure_new());
    if (!bn || BN_bin2bn(bytes.data(), static_cast<int>(bytes.size()), bn.get()) == nullptr) refused();
    return bn;
}

// d mod (prime - 1), with both operands flagged for the library's
// constant-time code.
Owned<BIGNUM> crtExponent(const BIGNUM* d, const BIGNUM* prime, BN_CTX* bnCtx) {
    Owned<BIGNUM> primeMinus1(BN_dup(prime));
    Owned<BIGNUM> dCopy(BN_dup(d));
    Owned<BIGNUM> out(BN_secure_new());
    if (!primeMinus1 || !dCopy || !out || BN_sub_word(primeMinus1.get(), 1) != 1) refused();
    BN_set_flags(primeMinus1.get(), BN_FLG_CONSTTIME);
    BN_set_flags(dCopy.get(), BN_FLG_CONSTTIME);
    if (BN_mod(out.get(), dCopy.get(), primeMinus1.get(), bnCtx) != 1) refused();
    return out;
}

// The key in the library's form. OpenSSL's CRT coefficient is
// factor2^-1 mod factor1; OpenPGP's u is p^-1 mod q. With OpenPGP's q as
// the first factor and p as the second, u is exactly that coefficient.
Owned<EVP_PKEY> importKey(OSSL_LIB_CTX* ctx, const RsaPrivateNumbers& key) {
    const Owned<BIGNUM> n = toBn(key.n), e = toBn(key.e), d = toBn(key.d);
    const Owned<BIGNUM> first = toBn(key.q), second = toBn(key.p), coefficient = toBn(key.u);
    const Owned<BN_CTX> bnCtx(BN_CTX_secure_new_ex(ctx));
    if (!bnCtx) refused();
    const Owned<BIGNUM> exponent1 = crtExponent(d.get(), first.get(), bnCtx.get());
    const Owned<BIGNUM> exponent2 = crtExponent(d.get(), second.get(), bnCtx.get());

    const Owned<OSSL_PARAM_BLD> build(OSSL_PARAM_BLD_new());
    if (!build || OSSL_PARAM_BLD_push_BN(build.get(), OSSL_PKEY_PARAM_RSA_N, n.get()) != 1 ||
        OSSL_PARAM_BLD_push_BN(build.get(), OSSL_PKEY_PARAM_RSA_E, e.get()) != 1 ||
        OSSL_PARAM_BLD_push_BN(build.get(), OSSL_PKEY_PARAM_RSA_D, d.get()) != 1 ||
        OSSL_PARAM_BLD_push_BN(build.get(), OSSL_PKEY_PARAM_RSA_FACTOR1, first.get()) != 1 ||
        OSSL_PARAM_BLD_push_BN(build.get(), OSSL_PKEY_PARAM_RSA_FACTOR2, second.get()) != 1 ||
        OSSL_PARAM_BLD_push_BN(build.get(), OSSL_PKEY_PARAM_RSA_EXPONENT1, exponent1.get()) != 1 ||
        OSSL_PARAM_BLD_push_BN(build.get(), OSSL_PKEY_PARAM_RSA_EXPONENT2, exponent2.get()) != 1 ||
        OSSL_PARAM_BLD_push_BN(build.get(), OSSL_PKEY_PARAM_RSA_COEFFICIENT1, coefficient.get()) != 1) {
        refused();
    }
    const Owned<OSSL_PARAM> params(OSSL_PARAM_BLD_to_param(build.get()));
    const Owned<EVP_PKEY_CTX> importer(EVP_PKEY_CTX_new_from_name(ctx, "RSA", nullptr));
    EVP_PKEY* imported = nullptr;
    if (!params || !importer || EVP_PKEY_fromdata_init(importer.get()) != 1 ||
        EVP_PKEY_fromdata(importer.get(), &imported, EVP_PKEY_KEYPAIR, params.get()) != 1) {
        EVP_PKEY_free(imported);
        refused();
    }
    return Owned<EVP_PKEY>(imported);
}

}  // namespace

SecureBytes rsaDecrypt(const RsaPrivateNumbers& key, std::span<const std::uint8_t> c) {
    return crypto_detail::underLibrary(Refusal::kKey, [&] {
        using crypto_detail::toBigInt;
        const Botan::BigInt n = toBigInt(key.n), value = toBigInt(c);
        if (n < 3 || toBigInt(key.p) < 3 || toBigInt(key.q) < 3 || toBigInt(key.e) < 1 || toBigInt(key.d) < 1 ||
            toBigInt(key.u) < 1) {
            throw InvalidStateFailure("RSA private key parameters are not usable");
        }
        if (value.bytes() > n.bytes()) crypto_detail::tooLongForKey();
        if (value >= n) throw DataLengthFailure("input too large for RSA cipher.");
        return rsaPrivateOperation(key, c);
    });
}

SecureBytes rsaPrivateOperation(const RsaPrivateNumbers& key, std::span<const std::uint8_t> c) {
    OSSL_LIB_CTX* ctx = library();
    ERR_clear_error();
    const Owned<EVP_PKEY> pkey = importKey(ctx, key);

    const std::size_t k = significantOctets(key.n).size();
    const std::span<const std::uint8_t> value = significantOctets(c);
    if (value.size() > k) refused();
    SecureBytes in(k);
    std::copy(value.begin(), value.end(), in.end() - static_cast<std::ptrdiff_t>(value.size()));
    SecureBytes out(k);
    std::size_t outLength = out.size();
    // Without padding: the library blinds the value, runs its CRT and checks
    // the result with the public exponent (falling back to c^d mod n when
    // the check fails); the EME-PKCS1-v1_5 block is decoded by the caller.
    const Owned<EVP_PKEY_CTX> decrypter(EVP_PKEY_CTX_new_from_pkey(ctx, pkey.get(), nullptr));
    if (!decrypter || EVP_PKEY_decrypt_init(decrypter.get()) != 1 ||
        EVP_PKEY_CTX_set_rsa_padding(decrypter.get(), RSA_NO_PADDING) != 1 ||
        EVP_PKEY_decrypt(decrypter.get(), out.data(), &outLength, in.data(), in.size()) != 1) {
        refused();
    }
    if (outLength > out.size()) refused();
    out.resize(outLength);
    const std::size_t zeros = out.size() - significantOctets(out).size();
    out.erase(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(zeros));
    return out;
}

}  // namespace mailunwrap
