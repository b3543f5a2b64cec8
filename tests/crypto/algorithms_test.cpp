#include "crypto/algorithms.h"

#include <gtest/gtest.h>

#include <botan/hex.h>

namespace mailunwrap {
namespace {

std::string hashHex(int id, const std::string& text) {
    auto d = createDigest(id);
    if (!d) return "none";
    d->update(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
    return Botan::hex_encode(d->final(), false);
}

TEST(Digests, KnownAnswers) {
    // Empty-string digests from the algorithms' own test vectors.
    EXPECT_EQ(hashHex(hashalgo::kMd5, ""), "d41d8cd98f00b204e9800998ecf8427e");
    EXPECT_EQ(hashHex(hashalgo::kSha1, "abc"), "a9993e364706816aba3e25717850c26c9cd0d89d");
    EXPECT_EQ(hashHex(hashalgo::kMd2, ""), "8350e5a3e24c153df2275c9f80692773");
    EXPECT_EQ(hashHex(hashalgo::kRipemd160, ""), "9c1185a5c5e9fc54612808977ee8f548b2258d31");
    EXPECT_EQ(hashHex(hashalgo::kTiger192, ""), "3293ac630c13f0245f92bbb1766e16167a4e58492dde73f3");
    EXPECT_EQ(hashHex(hashalgo::kSha224, "abc"), "23097d223405d8228642a477bda255b32aadbce4bda0b3f7e36c9da7");
    EXPECT_EQ(hashHex(4, ""), "none");
    EXPECT_EQ(hashHex(7, ""), "none");
}

TEST(Ciphers, TableOfIds) {
    for (int id : {2, 3, 4, 6, 7, 8, 9, 10}) EXPECT_NE(createBlockCipher(id, 16), nullptr) << id;
    for (int id : {0, 1, 5, 11, 12, 13, 255}) EXPECT_EQ(createBlockCipher(id, 16), nullptr) << id;
    EXPECT_EQ(createBlockCipher(symalgo::kAes128, 32)->name(), "AES-256");
    EXPECT_EQ(symmetricKeySize(symalgo::kIdea), 16u);
    EXPECT_EQ(symmetricKeySize(11), 0u);
}

}  // namespace
}  // namespace mailunwrap
