#include "crypto/cfb.h"

#include <gtest/gtest.h>

#include <nettle/aes.h>
#include <nettle/cfb.h>

#include "crypto/algorithms.h"

namespace mailunwrap {
namespace {

// Plain CFB must agree with nettle's own CFB mode for any split of the input.
TEST(Cfb, MatchesReferenceCfbForAnyChunking) {
    std::vector<std::uint8_t> key(16, 0x42), iv(16, 0x07);
    std::vector<std::uint8_t> plain(1000);
    for (std::size_t i = 0; i < plain.size(); ++i) plain[i] = static_cast<std::uint8_t>(i * 7 + 3);
    aes128_ctx aes;
    aes128_set_encrypt_key(&aes, key.data());
    std::vector<std::uint8_t> ct(plain.size()), register_ = iv;
    nettle_cipher_func* encrypt = [](const void* c, std::size_t n, std::uint8_t* out, const std::uint8_t* in) {
        aes128_encrypt(static_cast<const aes128_ctx*>(c), n, out, in);
    };
    cfb_encrypt(&aes, encrypt, AES_BLOCK_SIZE, register_.data(), plain.size(), ct.data(), plain.data());
    for (std::size_t chunk : {1u, 3u, 16u, 17u, 100u, 1000u}) {
        auto c = createBlockCipher(symalgo::kAes128);
        c->setKey(key.data(), key.size());
        CfbDecryptor d(std::move(c), iv.data());
        std::vector<std::uint8_t> buf(ct.begin(), ct.end());
        for (std::size_t off = 0; off < buf.size(); off += chunk)
            d.decrypt(buf.data() + off, std::min(chunk, buf.size() - off));
        EXPECT_EQ(buf, plain) << "chunk " << chunk;
    }
}

// The resynchronising mode of RFC 4880 §13.9 written out step by step.
TEST(Cfb, ResyncFollowsRfc4880Procedure) {
    auto c = createBlockCipher(symalgo::kCast5);
    std::vector<std::uint8_t> key(16, 0x11);
    c->setKey(key.data(), key.size());
    const std::size_t bs = 8;
    std::vector<std::uint8_t> plain(bs + 2 + 30);
    for (std::size_t i = 0; i < plain.size(); ++i) plain[i] = static_cast<std::uint8_t>(0xA0 + i);
    // Encrypt by the RFC's steps.
    std::vector<std::uint8_t> fr(bs, 0), fre(bs), ct(plain.size());
    c->encrypt(fr.data(), fre.data());
    for (std::size_t i = 0; i < bs; ++i) ct[i] = fre[i] ^ plain[i];
    std::copy(ct.begin(), ct.begin() + bs, fr.begin());
    c->encrypt(fr.data(), fre.data());
    ct[bs] = fre[0] ^ plain[bs];
    ct[bs + 1] = fre[1] ^ plain[bs + 1];
    std::copy(ct.begin() + 2, ct.begin() + bs + 2, fr.begin());
    for (std::size_t off = bs + 2; off < plain.size(); off += bs) {
        c->encrypt(fr.data(), fre.data());
        for (std::size_t i = 0; i < bs && off + i < plain.size(); ++i) {
            ct[off + i] = fre[i] ^ plain[off + i];
            fr[i] = ct[off + i];
        }
    }
    std::vector<std::uint8_t> zero(bs, 0);
    CfbDecryptor d(std::move(c), zero.data());
    std::vector<std::uint8_t> buf = ct;
    d.decrypt(buf.data(), bs + 2);
    d.resync();
    d.decrypt(buf.data() + bs + 2, buf.size() - bs - 2);
    EXPECT_EQ(buf, plain);
}

}  // namespace
}  // namespace mailunwrap
