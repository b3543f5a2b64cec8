// Tiger for the S2K (hash 6), from libgcrypt loaded on first use: only
// rings whose keys are protected with it pay for loading the library.
#include <gcrypt.h>

#include <cstring>
#include <string>

#include "base/failures.h"
#include "crypto/lazy_library.h"

namespace mailunwrap::crypto_detail {

namespace {

struct Gcrypt {
    decltype(&gcry_md_open) open;
    decltype(&gcry_md_write) write;
    decltype(&gcry_md_read) read;
    decltype(&gcry_md_reset) reset;
    decltype(&gcry_md_close) close;
    decltype(&gcry_strerror) strerror;
};

Gcrypt gcrypt() {
    // Looked up on every use (the loaded library and the look-up are kept),
    // so that a test can have it missing.
    const auto& s = lazySymbols(
        kLibgcrypt,
        {"gcry_md_open", "gcry_md_write", "gcry_md_read", "gcry_md_reset", "gcry_md_close", "gcry_strerror"}, "Tiger");
    return {symbolAt<decltype(Gcrypt::open)>(s, 0),  symbolAt<decltype(Gcrypt::write)>(s, 1),
            symbolAt<decltype(Gcrypt::read)>(s, 2),  symbolAt<decltype(Gcrypt::reset)>(s, 3),
            symbolAt<decltype(Gcrypt::close)>(s, 4), symbolAt<decltype(Gcrypt::strerror)>(s, 5)};
}

class TigerDigest : public Digest {
public:
    TigerDigest() : g_(gcrypt()) {
        // GCRY_MD_TIGER1 is the Tiger of OpenPGP; GCRY_MD_TIGER gives the
        // octets in another order.
        const gcry_error_t e = g_.open(&h_, GCRY_MD_TIGER1, 0);
        if (e != 0) throw RuntimeFailure(std::string("Tiger refused by libgcrypt: ") + g_.strerror(e));
    }
    ~TigerDigest() override { g_.close(h_); }  // wipes the context and its buffer
    TigerDigest(const TigerDigest&) = delete;
    TigerDigest& operator=(const TigerDigest&) = delete;

    void update(const std::uint8_t* data, std::size_t n) override { g_.write(h_, data, n); }
    SecureBytes final() override {
        SecureBytes out(kLength);
        const unsigned char* h = g_.read(h_, GCRY_MD_TIGER1);
        if (h == nullptr) throw RuntimeFailure("Tiger refused by libgcrypt");
        std::memcpy(out.data(), h, kLength);
        g_.reset(h_);
        return out;
    }
    std::size_t length() const override { return kLength; }

private:
    static constexpr std::size_t kLength = 24;
    const Gcrypt g_;
    gcry_md_hd_t h_ = nullptr;
};

}  // namespace

std::unique_ptr<Digest> createTiger() { return std::make_unique<TigerDigest>(); }

}  // namespace mailunwrap::crypto_detail
