#include "crypto/algorithms.h"

#include <gtest/gtest.h>

#include "base/failures.h"
#include "crypto/lazy_library.h"
#include "support/failure_report.h"
#include "support/reference_crypto.h"

namespace mailunwrap {
namespace {

using test::failureReport;

std::string hashHex(int id, const std::string& text) {
    auto d = createDigest(id);
    if (!d) return "none";
    d->update(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
    const SecureBytes out = d->final();
    EXPECT_EQ(out.size(), d->length()) << id;
    return test::toHex(out.data(), out.size());
}

// Published test vectors: RFC 1319, 1321, 3174, FIPS 180-4, the RIPEMD-160
// and Tiger authors' lists (Tiger as OpenPGP has it, libgcrypt's TIGER1).
TEST(Digests, KnownAnswers) {
    const struct {
        int id;
        const char* text;
        const char* hex;
    } cases[] = {
        {hashalgo::kMd5, "", "d41d8cd98f00b204e9800998ecf8427e"},
        {hashalgo::kMd5, "abc", "900150983cd24fb0d6963f7d28e17f72"},
        {hashalgo::kSha1, "abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
        {hashalgo::kRipemd160, "", "9c1185a5c5e9fc54612808977ee8f548b2258d31"},
        {hashalgo::kRipemd160, "abc", "8eb208f7e05d987a9b044a8e98c6b087f15a0bfc"},
        {hashalgo::kMd2, "", "8350e5a3e24c153df2275c9f80692773"},
        {hashalgo::kMd2, "abc", "da853b0d3f88d99b30283a69e6ded6bb"},
        {hashalgo::kTiger192, "", "3293ac630c13f0245f92bbb1766e16167a4e58492dde73f3"},
        {hashalgo::kTiger192, "abc", "2aab1484e8c158f2bfb8c5ff41b57a525129131c957b5f93"},
        {hashalgo::kSha224, "abc", "23097d223405d8228642a477bda255b32aadbce4bda0b3f7e36c9da7"},
        {hashalgo::kSha256, "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {hashalgo::kSha384, "abc",
         "cb00753f45a35e8bb5a03d699ac65007272c32ab0eded1631a8b605a43ff5bed8086072ba1e7cc2358baeca134c825a7"},
        {hashalgo::kSha512, "abc",
         "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a3feebbd454d4423643ce8"
         "0e2a9ac94fa54ca49f"},
        {4, "", "none"},
        {7, "", "none"},
    };
    for (const auto& c : cases) EXPECT_EQ(hashHex(c.id, c.text), c.hex) << c.id << " \"" << c.text << '"';
}

// A digest starts over after final(), and input split anyhow hashes alike.
TEST(Digests, FinalStartsOverAndSplitsDoNotMatter) {
    for (int id : {1, 2, 3, 5, 6, 8, 9, 10, 11}) {
        auto d = createDigest(id);
        const std::string text(300, 'x');
        d->update(reinterpret_cast<const std::uint8_t*>(text.data()), 1);
        d->update(reinterpret_cast<const std::uint8_t*>(text.data()) + 1, text.size() - 1);
        const SecureBytes split = d->final();
        d->update(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
        EXPECT_EQ(d->final(), split) << id;
    }
}

// FIPS 197 appendix C, FIPS 81 / NBS (a weak DES key included, whose set-up
// nettle flags but carries out), SP 800-67, RFC 2144 appendix B.1, the
// Blowfish and Twofish authors' vectors.
TEST(Ciphers, KnownAnswers) {
    const struct {
        int id;
        const char* name;
        const char* key;
        const char* plain;
        const char* cipher;
    } cases[] = {
        {symalgo::kAes128, "AES-128", "000102030405060708090a0b0c0d0e0f", "00112233445566778899aabbccddeeff",
         "69c4e0d86a7b0430d8cdb78070b4c55a"},
        {symalgo::kAes192, "AES-192", "000102030405060708090a0b0c0d0e0f1011121314151617",
         "00112233445566778899aabbccddeeff", "dda97ca4864cdfe06eaf70a0ec0d7191"},
        {symalgo::kAes256, "AES-256", "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f",
         "00112233445566778899aabbccddeeff", "8ea2b7ca516745bfeafc49904b496089"},
        {symalgo::kDes, "DES", "133457799bbcdff1", "0123456789abcdef", "85e813540f0ab405"},
        {symalgo::kDes, "DES", "0101010101010101", "0000000000000000", "8ca64de9c1b123a7"},
        {symalgo::kTripleDes, "TripleDES", "0123456789abcdef23456789abcdef01456789abcdef0123", "5468652071756663",
         "a826fd8ce53b855f"},
        {symalgo::kTripleDes, "TripleDES", "010101010101010101010101010101010101010101010101", "0000000000000000",
         "8ca64de9c1b123a7"},
        {symalgo::kCast5, "CAST-128", "0123456712345678234567893456789a", "0123456789abcdef", "238b4fe5847e44b2"},
        {symalgo::kBlowfish, "Blowfish", "f0e1d2c3b4a5968778695a4b3c2d1e0f", "fedcba9876543210", "93142887ee3be15c"},
        {symalgo::kBlowfish, "Blowfish", "0000000000000000", "0000000000000000", "4ef997456198dd78"},
        {symalgo::kTwofish, "Twofish", "0000000000000000000000000000000000000000000000000000000000000000",
         "00000000000000000000000000000000", "57ff739d4dc92c1bd7fc01700cc8216f"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " key " + c.key);
        const test::Bytes key = test::fromHex(c.key), plain = test::fromHex(c.plain);
        auto cipher = createBlockCipher(c.id);
        ASSERT_NE(cipher, nullptr);
        EXPECT_EQ(cipher->name(), c.name);
        ASSERT_EQ(cipher->blockSize(), plain.size());
        cipher->setKey(key.data(), key.size());
        // Two blocks in one call, in place, as CFB hands them over.
        test::Bytes two = plain;
        two.insert(two.end(), plain.begin(), plain.end());
        cipher->encrypt(two.data(), two.data(), 2);
        EXPECT_EQ(test::toHex(two.data(), plain.size()), c.cipher);
        EXPECT_EQ(test::toHex(two.data() + plain.size(), plain.size()), c.cipher);
    }
}

TEST(Ciphers, TableOfIds) {
    for (int id : {2, 3, 4, 6, 7, 8, 9, 10}) EXPECT_NE(createBlockCipher(id), nullptr) << id;
    for (int id : {0, 1, 5, 11, 12, 13, 255}) EXPECT_EQ(createBlockCipher(id), nullptr) << id;
    // The ID alone picks the AES variant.
    EXPECT_EQ(createBlockCipher(symalgo::kAes128)->name(), "AES-128");
    EXPECT_EQ(createBlockCipher(symalgo::kAes192)->name(), "AES-192");
    EXPECT_EQ(createBlockCipher(symalgo::kAes256)->name(), "AES-256");
    EXPECT_EQ(symmetricKeySize(symalgo::kIdea), 16u);
    EXPECT_EQ(symmetricKeySize(11), 0u);
}

// A key length the cipher does not take is a report, for every cipher.
TEST(Ciphers, RefusedKeyLengths) {
    const std::uint8_t key[64] = {};
    const struct {
        int id;
        std::size_t length;
        const char* report;
    } cases[] = {
        {symalgo::kAes128, 5, "mailunwrap::RuntimeFailure: AES-128 cannot accept a key of length 5"},
        {symalgo::kAes128, 32, "mailunwrap::RuntimeFailure: AES-128 cannot accept a key of length 32"},
        {symalgo::kAes192, 16, "mailunwrap::RuntimeFailure: AES-192 cannot accept a key of length 16"},
        {symalgo::kAes256, 24, "mailunwrap::RuntimeFailure: AES-256 cannot accept a key of length 24"},
        {symalgo::kTripleDes, 16, "mailunwrap::RuntimeFailure: TripleDES cannot accept a key of length 16"},
        {symalgo::kDes, 7, "mailunwrap::RuntimeFailure: DES cannot accept a key of length 7"},
        {symalgo::kCast5, 17, "mailunwrap::RuntimeFailure: CAST-128 cannot accept a key of length 17"},
        {symalgo::kBlowfish, 57, "mailunwrap::RuntimeFailure: Blowfish cannot accept a key of length 57"},
        {symalgo::kTwofish, 20, "mailunwrap::RuntimeFailure: Twofish cannot accept a key of length 20"},
    };
    for (const auto& c : cases) {
        auto cipher = createBlockCipher(c.id);
        EXPECT_EQ(failureReport([&] { cipher->setKey(key, c.length); }), c.report);
    }
}

// Tiger comes from libgcrypt, loaded on first use: a run that cannot load
// it gets a report naming the library.
TEST(Digests, TigerWithoutItsLibraryIsAReport) {
    {
        crypto_detail::LibraryNameForTesting missing(crypto_detail::kLibgcrypt, "libmailunwrap-missing.so.20");
        EXPECT_EQ(failureReport([] { createDigest(hashalgo::kTiger192); }),
                  "mailunwrap::RuntimeFailure: Tiger needs libmailunwrap-missing.so.20, which cannot be loaded: "
                  "libmailunwrap-missing.so.20: cannot open shared object file: No such file or directory");
    }
    EXPECT_EQ(hashHex(hashalgo::kTiger192, "abc"), "2aab1484e8c158f2bfb8c5ff41b57a525129131c957b5f93");
}

}  // namespace
}  // namespace mailunwrap
