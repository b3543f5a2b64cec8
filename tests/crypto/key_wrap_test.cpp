#include "crypto/key_wrap.h"

#include <gtest/gtest.h>

#include "support/failure_report.h"
#include "support/reference_crypto.h"

namespace mailunwrap {
namespace {

using test::Bytes;
using test::fromHex;

std::string unwrapHex(const Bytes& kek, const Bytes& wrapped) {
    const auto key = aesKeyUnwrap(kek, wrapped);
    return key ? test::toHex(key->data(), key->size()) : "nothing";
}

const char* const kKek256 = "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f";
const char* const kWrapped41 = "1fa68b0a8112b447aef34bd8fb5a7b829d3e862371d2cfe5";

// RFC 3394 §4.1 to §4.6: each KEK size, key data of 128, 192 and 256 bits.
TEST(KeyWrap, Rfc3394KnownAnswers) {
    const std::string kek(kKek256);
    const struct {
        std::size_t kekSize;
        const char *wrapped, *key;
    } cases[] = {
        {16, kWrapped41, "00112233445566778899aabbccddeeff"},
        {24, "96778b25ae6ca435f92b5b97c050aed2468ab8a17ad84e5d", "00112233445566778899aabbccddeeff"},
        {32, "64e8c3f9ce0f5ba263e9777905818a2a93c8191e7d6e8ae7", "00112233445566778899aabbccddeeff"},
        {24, "031d33264e15d33268f24ec260743edce1c6c7ddee725a936ba814915c6762d2",
         "00112233445566778899aabbccddeeff0001020304050607"},
        {32, "a8f9bc1612c68b3ff6e6f4fbe30e71e4769c8b80a32cb8958cd5d17d6b254da1",
         "00112233445566778899aabbccddeeff0001020304050607"},
        {32, "28c9f404c4b810f4cbccb35cfb87f8263f5786e2d80ed326cbc7f0e71a99f43bfb988b9b7a02dd21",
         "00112233445566778899aabbccddeeff000102030405060708090a0b0c0d0e0f"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(unwrapHex(fromHex(kek.substr(0, 2 * c.kekSize)), fromHex(c.wrapped)), c.key) << c.wrapped;
    }
}

// A wrap with any bit changed, under another KEK, or of a length that is no
// wrap gives nothing; a KEK of a length AES does not take is a report.
TEST(KeyWrap, DamagedWrapsGiveNothing) {
    const Bytes kek = fromHex(std::string(kKek256).substr(0, 32));
    const Bytes wrapped = fromHex(kWrapped41);
    for (std::size_t bit = 0; bit < 8 * wrapped.size(); ++bit) {
        Bytes damaged = wrapped;
        damaged[bit / 8] ^= static_cast<std::uint8_t>(1u << (bit % 8));
        EXPECT_EQ(unwrapHex(kek, damaged), "nothing") << bit;
    }
    Bytes otherKek = kek;
    otherKek[15] ^= 1;
    EXPECT_EQ(unwrapHex(otherKek, wrapped), "nothing");
    for (std::size_t length : {0u, 8u, 16u, 23u, 25u, 31u}) {
        Bytes cut = fromHex(std::string(kWrapped41) + "0011223344556677");
        cut.resize(length);
        EXPECT_EQ(unwrapHex(kek, cut), "nothing") << length;
    }
    for (std::size_t length : {0u, 15u, 20u, 33u}) {
        EXPECT_EQ(test::failureReport([&] { aesKeyUnwrap(Bytes(length, 1), wrapped); }),
                  "mailunwrap::ArgumentFailure: AES key unwrap needs a key of 16, 24 or 32 octets")
            << length;
    }
}

}  // namespace
}  // namespace mailunwrap
