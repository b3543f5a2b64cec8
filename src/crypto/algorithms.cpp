#include "crypto/algorithms.h"

#include <nettle/aes.h>
#include <nettle/blowfish.h>
#include <nettle/cast128.h>
#include <nettle/des.h>
#include <nettle/nettle-meta.h>
#include <nettle/twofish.h>

#include "base/failures.h"
#include "crypto/lazy_library.h"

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

namespace {

// One of nettle's block ciphers: its context size, the key lengths it
// takes and its encryption. The key set-up of DES, TripleDES and Blowfish
// reports weak keys, but sets the schedule all the same; the report is not
// looked at, as OpenPGP does not refuse such keys.
struct CipherKind {
    const char* name;
    std::size_t contextSize, blockSize, minKey, maxKey, keyStep;
    void (*setKey)(void* ctx, std::size_t length, const std::uint8_t* key);
    nettle_cipher_func* encrypt;
};

const CipherKind kTripleDes{
    "TripleDES", sizeof(des3_ctx), DES3_BLOCK_SIZE, DES3_KEY_SIZE, DES3_KEY_SIZE, 1,
    [](void* c, std::size_t, const std::uint8_t* k) { static_cast<void>(des3_set_key(static_cast<des3_ctx*>(c), k)); },
    [](const void* c, std::size_t n, std::uint8_t* out, const std::uint8_t* in) {
        des3_encrypt(static_cast<const des3_ctx*>(c), n, out, in);
    }};
const CipherKind kDes{
    "DES", sizeof(des_ctx), DES_BLOCK_SIZE, DES_KEY_SIZE, DES_KEY_SIZE, 1,
    [](void* c, std::size_t, const std::uint8_t* k) { static_cast<void>(des_set_key(static_cast<des_ctx*>(c), k)); },
    [](const void* c, std::size_t n, std::uint8_t* out, const std::uint8_t* in) {
        des_encrypt(static_cast<const des_ctx*>(c), n, out, in);
    }};
const CipherKind kCast5{
    "CAST-128", sizeof(cast128_ctx), CAST128_BLOCK_SIZE, 11, CAST5_MAX_KEY_SIZE, 1,
    [](void* c, std::size_t n, const std::uint8_t* k) { cast5_set_key(static_cast<cast128_ctx*>(c), n, k); },
    [](const void* c, std::size_t n, std::uint8_t* out, const std::uint8_t* in) {
        cast128_encrypt(static_cast<const cast128_ctx*>(c), n, out, in);
    }};
const CipherKind kBlowfish{
    "Blowfish", sizeof(blowfish_ctx), BLOWFISH_BLOCK_SIZE, BLOWFISH_MIN_KEY_SIZE, BLOWFISH_MAX_KEY_SIZE, 1,
    [](void* c, std::size_t n, const std::uint8_t* k) {
        static_cast<void>(blowfish_set_key(static_cast<blowfish_ctx*>(c), n, k));
    },
    [](const void* c, std::size_t n, std::uint8_t* out, const std::uint8_t* in) {
        blowfish_encrypt(static_cast<const blowfish_ctx*>(c), n, out, in);
    }};
const CipherKind kTwofish{
    "Twofish", sizeof(twofish_ctx), TWOFISH_BLOCK_SIZE, 16, 32, 8,
    [](void* c, std::size_t n, const std::uint8_t* k) { twofish_set_key(static_cast<twofish_ctx*>(c), n, k); },
    [](const void* c, std::size_t n, std::uint8_t* out, const std::uint8_t* in) {
        twofish_encrypt(static_cast<const twofish_ctx*>(c), n, out, in);
    }};

constexpr CipherKind aes(const char* name, const nettle_cipher& meta) {
    return {name, meta.context_size, meta.block_size, meta.key_size, meta.key_size, 1, nullptr, meta.encrypt};
}

class NettleBlockCipher : public BlockCipher {
public:
    NettleBlockCipher(const CipherKind& kind, const nettle_cipher* meta)
        : kind_(kind), meta_(meta), ctx_(kind.contextSize) {}
    std::string name() const override { return kind_.name; }
    std::size_t blockSize() const override { return kind_.blockSize; }
    void setKey(const std::uint8_t* key, std::size_t length) override {
        if (length < kind_.minKey || length > kind_.maxKey || (length - kind_.minKey) % kind_.keyStep != 0) {
            throw RuntimeFailure(std::string(kind_.name) + " cannot accept a key of length " + std::to_string(length));
        }
        if (meta_ != nullptr) {
            meta_->set_encrypt_key(ctx_.data(), key);
        } else {
            kind_.setKey(ctx_.data(), length, key);
        }
        keyed_ = true;
    }
    void encrypt(const std::uint8_t* in, std::uint8_t* out, std::size_t blocks) const override {
        if (!keyed_) throw RuntimeFailure(std::string(kind_.name) + ": key not set");
        kind_.encrypt(ctx_.data(), blocks * kind_.blockSize, out, in);
    }

private:
    CipherKind kind_;
    const nettle_cipher* meta_;
    // The key schedule, in secret memory: wiped when the cipher goes.
    mutable SecureBytes ctx_;
    bool keyed_ = false;
};

// One of nettle's hashes; its context lives in secret memory, so that what
// it holds of a passphrase or a key is wiped with it.
class NettleDigest : public Digest {
public:
    explicit NettleDigest(const nettle_hash& h) : h_(h), ctx_(h.context_size) { h_.init(ctx_.data()); }
    void update(const std::uint8_t* data, std::size_t n) override { h_.update(ctx_.data(), n, data); }
    SecureBytes final() override {
        SecureBytes out(h_.digest_size);
        h_.digest(ctx_.data(), out.size(), out.data());  // also starts over
        return out;
    }
    std::size_t length() const override { return h_.digest_size; }

private:
    const nettle_hash& h_;
    SecureBytes ctx_;
};

}  // namespace

std::unique_ptr<BlockCipher> createBlockCipher(int id) {
    switch (id) {
    case symalgo::kTripleDes: return std::make_unique<NettleBlockCipher>(kTripleDes, nullptr);
    case symalgo::kCast5: return std::make_unique<NettleBlockCipher>(kCast5, nullptr);
    case symalgo::kBlowfish: return std::make_unique<NettleBlockCipher>(kBlowfish, nullptr);
    case symalgo::kDes: return std::make_unique<NettleBlockCipher>(kDes, nullptr);
    case symalgo::kAes128: return std::make_unique<NettleBlockCipher>(aes("AES-128", nettle_aes128), &nettle_aes128);
    case symalgo::kAes192: return std::make_unique<NettleBlockCipher>(aes("AES-192", nettle_aes192), &nettle_aes192);
    case symalgo::kAes256: return std::make_unique<NettleBlockCipher>(aes("AES-256", nettle_aes256), &nettle_aes256);
    case symalgo::kTwofish: return std::make_unique<NettleBlockCipher>(kTwofish, nullptr);
    default: return nullptr;
    }
}

std::unique_ptr<Digest> createDigest(int id) {
    switch (id) {
    case hashalgo::kMd5: return std::make_unique<NettleDigest>(nettle_md5);
    case hashalgo::kSha1: return std::make_unique<NettleDigest>(nettle_sha1);
    case hashalgo::kRipemd160: return std::make_unique<NettleDigest>(nettle_ripemd160);
    case hashalgo::kMd2: return std::make_unique<NettleDigest>(nettle_md2);
    case hashalgo::kTiger192: return crypto_detail::createTiger();
    case hashalgo::kSha256: return std::make_unique<NettleDigest>(nettle_sha256);
    case hashalgo::kSha384: return std::make_unique<NettleDigest>(nettle_sha384);
    case hashalgo::kSha512: return std::make_unique<NettleDigest>(nettle_sha512);
    case hashalgo::kSha224: return std::make_unique<NettleDigest>(nettle_sha224);
    default: return nullptr;
    }
}

std::unique_ptr<Digest> requireDigest(int id) {
    if (auto d = createDigest(id)) return d;
    const std::string name = id == hashalgo::kSha1  ? "SHA-1"
                             : id == hashalgo::kMd5 ? "MD5"
                                                    : "hash " + std::to_string(id);
    throw RuntimeFailure(name + " is not available");
}

}  // namespace mailunwrap
