#include "crypto/algorithms.h"

#include <botan/hash.h>
#include <nettle/md2.h>

namespace mailunwrap {

std::size_t symmetricKeySize(int id) {
    switch (id) {
    case symalgo::kTripleDes: return 24;
    case symalgo::kIdea:
    case symalgo::kCast5:
    case symalgo::kBlowfish:
    case symalgo::kSafer:
    case symalgo::kAes128: return 16;
    case symalgo::kDes: return 8;
    case symalgo::kAes192: return 24;
    case symalgo::kAes256:
    case symalgo::kTwofish: return 32;
    default: return 0;
    }
}

std::unique_ptr<Botan::BlockCipher> createBlockCipher(int id, std::size_t keyLength) {
    const char* name = nullptr;
    switch (id) {
    case symalgo::kTripleDes: name = "TripleDES"; break;
    case symalgo::kCast5: name = "CAST-128"; break;
    case symalgo::kBlowfish: name = "Blowfish"; break;
    case symalgo::kDes: name = "DES"; break;
    case symalgo::kAes128:
    case symalgo::kAes192:
    case symalgo::kAes256:
        name = keyLength == 24 ? "AES-192" : keyLength == 32 ? "AES-256" : "AES-128";
        break;
    case symalgo::kTwofish: name = "Twofish"; break;
    default: return nullptr;
    }
    return Botan::BlockCipher::create(name);
}

namespace {

class BotanDigest : public Digest {
public:
    explicit BotanDigest(std::unique_ptr<Botan::HashFunction> h) : h_(std::move(h)) {}
    void update(const std::uint8_t* data, std::size_t n) override { h_->update(data, n); }
    Botan::secure_vector<std::uint8_t> final() override { return h_->final(); }
    std::size_t length() const override { return h_->output_length(); }

private:
    std::unique_ptr<Botan::HashFunction> h_;
};

// Botan 2 has no MD2; nettle does.
class Md2Digest : public Digest {
public:
    Md2Digest() { md2_init(&ctx_); }
    void update(const std::uint8_t* data, std::size_t n) override { md2_update(&ctx_, n, data); }
    Botan::secure_vector<std::uint8_t> final() override {
        Botan::secure_vector<std::uint8_t> out(MD2_DIGEST_SIZE);
        md2_digest(&ctx_, out.size(), out.data());  // also starts over
        return out;
    }
    std::size_t length() const override { return MD2_DIGEST_SIZE; }

private:
    md2_ctx ctx_;
};

}  // namespace

std::unique_ptr<Digest> createDigest(int id) {
    const char* name = nullptr;
    switch (id) {
    case hashalgo::kMd5: name = "MD5"; break;
    case hashalgo::kSha1: name = "SHA-160"; break;
    case hashalgo::kRipemd160: name = "RIPEMD-160"; break;
    case hashalgo::kMd2: return std::make_unique<Md2Digest>();
    case hashalgo::kTiger192: name = "Tiger(24,3)"; break;
    case hashalgo::kSha256: name = "SHA-256"; break;
    case hashalgo::kSha384: name = "SHA-384"; break;
    case hashalgo::kSha512: name = "SHA-512"; break;
    case hashalgo::kSha224: name = "SHA-224"; break;
    default: return nullptr;
    }
    auto h = Botan::HashFunction::create(name);
    if (!h) return nullptr;
    return std::make_unique<BotanDigest>(std::move(h));
}

}  // namespace mailunwrap
