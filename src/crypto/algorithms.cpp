#include "crypto/algorithms.h"

#include <botan/block_cipher.h>
#include <botan/hash.h>
#include <nettle/md2.h>

#include "base/failures.h"
#include "crypto/library_failures.h"

namespace mailunwrap {

using crypto_detail::Refusal;
using crypto_detail::underLibrary;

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

namespace {

class BotanBlockCipher : public BlockCipher {
public:
    explicit BotanBlockCipher(std::unique_ptr<Botan::BlockCipher> c) : c_(std::move(c)) {}
    std::string name() const override { return c_->name(); }
    std::size_t blockSize() const override { return c_->block_size(); }
    void setKey(const std::uint8_t* key, std::size_t length) override {
        underLibrary(Refusal::kRuntime, [&] { c_->set_key(key, length); });
    }
    void encrypt(const std::uint8_t* in, std::uint8_t* out, std::size_t blocks) const override {
        underLibrary(Refusal::kRuntime, [&] { c_->encrypt_n(in, out, blocks); });
    }

private:
    std::unique_ptr<Botan::BlockCipher> c_;
};

class BotanDigest : public Digest {
public:
    explicit BotanDigest(std::unique_ptr<Botan::HashFunction> h) : h_(std::move(h)) {}
    void update(const std::uint8_t* data, std::size_t n) override {
        underLibrary(Refusal::kRuntime, [&] { h_->update(data, n); });
    }
    SecureBytes final() override {
        SecureBytes out(h_->output_length());
        underLibrary(Refusal::kRuntime, [&] { h_->final(out.data()); });
        return out;
    }
    std::size_t length() const override { return h_->output_length(); }

private:
    std::unique_ptr<Botan::HashFunction> h_;
};

// Botan 2 has no MD2; nettle does.
class Md2Digest : public Digest {
public:
    Md2Digest() { md2_init(&ctx_); }
    void update(const std::uint8_t* data, std::size_t n) override { md2_update(&ctx_, n, data); }
    SecureBytes final() override {
        SecureBytes out(MD2_DIGEST_SIZE);
        md2_digest(&ctx_, out.size(), out.data());  // also starts over
        return out;
    }
    std::size_t length() const override { return MD2_DIGEST_SIZE; }

private:
    md2_ctx ctx_;
};

}  // namespace

std::unique_ptr<BlockCipher> createBlockCipher(int id, std::size_t keyLength) {
    const char* name = nullptr;
    switch (id) {
    case symalgo::kTripleDes: name = "TripleDES"; break;
    case symalgo::kCast5: name = "CAST-128"; break;
    case symalgo::kBlowfish: name = "Blowfish"; break;
    case symalgo::kDes: name = "DES"; break;
    case symalgo::kAes128:
    case symalgo::kAes192:
    case symalgo::kAes256: name = keyLength == 24 ? "AES-192" : keyLength == 32 ? "AES-256" : "AES-128"; break;
    case symalgo::kTwofish: name = "Twofish"; break;
    default: return nullptr;
    }
    auto cipher = underLibrary(Refusal::kRuntime, [&] { return Botan::BlockCipher::create(name); });
    if (!cipher) return nullptr;
    return std::make_unique<BotanBlockCipher>(std::move(cipher));
}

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
    auto h = underLibrary(Refusal::kRuntime, [&] { return Botan::HashFunction::create(name); });
    if (!h) return nullptr;
    return std::make_unique<BotanDigest>(std::move(h));
}

std::unique_ptr<Digest> requireDigest(int id) {
    if (auto d = createDigest(id)) return d;
    const std::string name = id == hashalgo::kSha1  ? "SHA-1"
                             : id == hashalgo::kMd5 ? "MD5"
                                                    : "hash " + std::to_string(id);
    throw RuntimeFailure(name + " is not available");
}

}  // namespace mailunwrap
