// Tiger for the S2K (hash 6), from libgcrypt loaded on first use: only
// rings whose keys are protected with it pay for loading the library.
#include <gcrypt.h>

#include <cstring>

#include "base/failures.h"
#include "crypto/lazy_library.h"

namespace mailunwrap::crypto_detail {

namespace {

struct Gcrypt {
    decltype(&gcry_check_version) checkVersion;
    decltype(&gcry_control) control;
    decltype(&gcry_md_open) open;
    decltype(&gcry_md_write) write;
    decltype(&gcry_md_read) read;
    decltype(&gcry_md_reset) reset;
    decltype(&gcry_md_close) close;
    decltype(&gcry_strerror) strerror;
};

template <class F>
F symbolAt(const std::vector<void*>& s, std::size_t i) {
    return reinterpret_cast<F>(s[i]);
}

const Gcrypt& gcrypt() {
    // Looked up on every use (the loaded library is kept), so that a test
    // can have it missing; set up once.
    const auto& s = lazySymbols(kLibgcrypt,
                                {"gcry_check_version", "gcry_control", "gcry_md_open", "gcry_md_write", "gcry_md_read",
                                 "gcry_md_reset", "gcry_md_close", "gcry_strerror"},
                                "Tiger");
    static const Gcrypt g = [&] {
        Gcrypt out{symbolAt<decltype(Gcrypt::checkVersion)>(s, 0), symbolAt<decltype(Gcrypt::control)>(s, 1),
                   symbolAt<decltype(Gcrypt::open)>(s, 2),         symbolAt<decltype(Gcrypt::write)>(s, 3),
                   symbolAt<decltype(Gcrypt::read)>(s, 4),         symbolAt<decltype(Gcrypt::reset)>(s, 5),
                   symbolAt<decltype(Gcrypt::close)>(s, 6),        symbolAt<decltype(Gcrypt::strerror)>(s, 7)};
        // The library's initialisation, without its pool of secure memory
        // (the hash contexts are wiped when closed, and what comes out goes
        // into ours).
        if (out.checkVersion(nullptr) == nullptr) throw RuntimeFailure("Tiger: libgcrypt cannot be initialised");
        out.control(GCRYCTL_DISABLE_SECMEM, 0);
        out.control(GCRYCTL_INITIALIZATION_FINISHED, 0);
        return out;
    }();
    return g;
}

class TigerDigest : public Digest {
public:
    TigerDigest() : g_(gcrypt()) {
        // GCRY_MD_TIGER1 is the Tiger of OpenPGP; GCRY_MD_TIGER gives the
        // octets in another order.
        const gcry_error_t e = g_.open(&h_, GCRY_MD_TIGER1, 0);
        if (e != 0) throw RuntimeFailure(std::string("Tiger refused by libgcrypt: ") + g_.strerror(e));
    }
    ~TigerDigest() override { g_.close(h_); }  // wipes the context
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
    const Gcrypt& g_;
    gcry_md_hd_t h_ = nullptr;
};

}  // namespace

std::unique_ptr<Digest> createTiger() { return std::make_unique<TigerDigest>(); }

}  // namespace mailunwrap::crypto_detail
