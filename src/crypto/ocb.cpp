// OCB (RFC 7253) for AEAD data, from libgcrypt loaded on first use (nettle
// 3.8 has no OCB): only messages encrypted in OCB mode pay for loading it.
// The handle holds the key schedule and the state; libgcrypt wipes it when
// it closes it.
#include <gcrypt.h>

#include <string>

#include "base/failures.h"
#include "crypto/algorithms.h"
#include "crypto/lazy_library.h"

namespace mailunwrap::crypto_detail {

namespace {

struct Gcrypt {
    decltype(&gcry_cipher_open) open;
    decltype(&gcry_cipher_close) close;
    decltype(&gcry_cipher_ctl) control;
    decltype(&gcry_cipher_setkey) setKey;
    decltype(&gcry_cipher_setiv) setNonce;
    decltype(&gcry_cipher_authenticate) authenticate;
    decltype(&gcry_cipher_decrypt) decrypt;
    decltype(&gcry_cipher_checktag) checkTag;
    decltype(&gcry_strerror) strerror;
};

Gcrypt gcrypt() {
    const auto& s = lazySymbols(
        kLibgcrypt,
        {"gcry_cipher_open", "gcry_cipher_close", "gcry_cipher_ctl", "gcry_cipher_setkey", "gcry_cipher_setiv",
         "gcry_cipher_authenticate", "gcry_cipher_decrypt", "gcry_cipher_checktag", "gcry_strerror"},
        "OCB");
    return {symbolAt<decltype(Gcrypt::open)>(s, 0),     symbolAt<decltype(Gcrypt::close)>(s, 1),
            symbolAt<decltype(Gcrypt::control)>(s, 2),  symbolAt<decltype(Gcrypt::setKey)>(s, 3),
            symbolAt<decltype(Gcrypt::setNonce)>(s, 4), symbolAt<decltype(Gcrypt::authenticate)>(s, 5),
            symbolAt<decltype(Gcrypt::decrypt)>(s, 6),  symbolAt<decltype(Gcrypt::checkTag)>(s, 7),
            symbolAt<decltype(Gcrypt::strerror)>(s, 8)};
}

class OcbCipher : public AeadCipher {
public:
    OcbCipher(int symAlgorithm, std::span<const std::uint8_t> key) : g_(gcrypt()) {
        const int aes = symAlgorithm == symalgo::kAes128   ? GCRY_CIPHER_AES128
                        : symAlgorithm == symalgo::kAes192 ? GCRY_CIPHER_AES192
                                                           : GCRY_CIPHER_AES256;
        check(g_.open(&h_, aes, GCRY_CIPHER_MODE_OCB, GCRY_CIPHER_SECURE));
        try {
            check(g_.setKey(h_, key.data(), key.size()));
        } catch (...) {
            g_.close(h_);
            throw;
        }
    }
    ~OcbCipher() override { g_.close(h_); }  // wipes the handle
    OcbCipher(const OcbCipher&) = delete;
    OcbCipher& operator=(const OcbCipher&) = delete;

    std::size_t nonceSize() const override { return 15; }
    bool decrypt(std::span<const std::uint8_t> nonce, std::span<const std::uint8_t> aad, std::uint8_t* data,
                 std::size_t n, const std::uint8_t* tag) override {
        if (nonce.empty() || nonce.size() > nonceSize()) throw ArgumentFailure("OCB needs a nonce of 1 to 15 octets");
        // A fresh message under the same key; all of the chunk is the last
        // data (the final call may have any length), decrypted in place.
        check(g_.control(h_, GCRYCTL_RESET, nullptr, 0));
        check(g_.setNonce(h_, nonce.data(), nonce.size()));
        if (!aad.empty()) check(g_.authenticate(h_, aad.data(), aad.size()));
        check(g_.control(h_, GCRYCTL_FINALIZE, nullptr, 0));
        std::uint8_t none = 0;
        check(g_.decrypt(h_, n > 0 ? data : &none, n, nullptr, 0));
        // Compared in constant time by the library.
        const gcry_error_t e = g_.checkTag(h_, tag, kTagSize);
        if (gcry_err_code(e) == GPG_ERR_CHECKSUM) return false;
        check(e);
        return true;
    }

private:
    void check(gcry_error_t e) const {
        if (e != 0) throw RuntimeFailure(std::string("OCB refused by libgcrypt: ") + g_.strerror(e));
    }

    const Gcrypt g_;
    gcry_cipher_hd_t h_ = nullptr;
};

}  // namespace

std::unique_ptr<AeadCipher> createOcb(int symAlgorithm, std::span<const std::uint8_t> key) {
    return std::make_unique<OcbCipher>(symAlgorithm, key);
}

}  // namespace mailunwrap::crypto_detail
