#include <gtest/gtest.h>

#include "base/failures.h"
#include "openpgp/pbe_secret_key_decryptor.h"
#include "openpgp/s2k.h"
#include "support/reference_crypto.h"

namespace mailunwrap {
namespace {

// The test support's S2K, written apart from the code under test, over
// nettle's and libgcrypt's hashes, as the reference.
SecureBytes reference(int hash, const S2K& s2k, const std::string& pass, std::size_t len) {
    const test::Bytes salt(s2k.salt, s2k.salt + (s2k.type == S2K::kSimple ? 0 : 8));
    const std::uint64_t count = s2k.type == S2K::kSaltedAndIterated ? s2k.iterationCount() : 0;
    const test::Bytes key = test::referenceS2k(hash, salt, pass, count, len);
    return SecureBytes(key.begin(), key.end());
}

TEST(S2KDerivation, MatchesReferenceForEveryTypeHashAndKeyLength) {
    struct Hash {
        int id;
        const char* name;
    } hashes[] = {{1, "MD5"},     {2, "SHA-1"},   {3, "RIPEMD-160"}, {5, "MD2"},
                  {6, "Tiger"},   {8, "SHA-256"}, {11, "SHA-224"},   {10, "SHA-512"}};
    BcPGPDigestCalculatorProvider provider;
    for (const auto& h : hashes)
        for (int type : {0, 1, 3})
            for (int coded : {0, 0x60, 0x9b})
                for (std::size_t len : {8u, 16u, 24u, 32u})
                    for (const std::string& pass : {std::string(), std::string("secret"), std::string(1500, 'p')}) {
                        S2K s2k;
                        s2k.type = type;
                        s2k.hashAlgorithm = h.id;
                        for (int i = 0; i < 8; ++i) s2k.salt[i] = static_cast<std::uint8_t>(0xa0 + i * 7 + coded);
                        s2k.codedCount = coded;
                        auto digest = provider.get(h.id);
                        EXPECT_EQ(deriveS2KKey(&s2k, pass, len, *digest), reference(h.id, s2k, pass, len))
                            << h.name << " type " << type << " count " << coded << " len " << len << " pass "
                            << pass.size();
                    }
}

TEST(S2KDerivation, CodedCountDecoding) {
    S2K s;
    s.codedCount = 0;
    EXPECT_EQ(s.iterationCount(), 1024u);
    s.codedCount = 0x60;
    EXPECT_EQ(s.iterationCount(), 65536u);
    s.codedCount = 255;
    EXPECT_EQ(s.iterationCount(), 65011712u);
}

TEST(S2KDerivation, ReadsEachSpecifierKind) {
    const std::uint8_t iterated[] = {3, 2, 1, 2, 3, 4, 5, 6, 7, 8, 0x60, 0xee};
    MemoryInputStream in1(iterated, sizeof iterated);
    S2K a = S2K::read(in1);
    EXPECT_EQ(a.type, 3);
    EXPECT_EQ(a.salt[7], 8);
    EXPECT_EQ(a.codedCount, 0x60);
    EXPECT_EQ(in1.position(), 11u);

    const std::uint8_t gnu[] = {101, 2, 'G', 'N', 'U', 1};
    MemoryInputStream in2(gnu, sizeof gnu);
    EXPECT_TRUE(S2K::read(in2).isGnuDummy());

    const std::uint8_t other[] = {2, 8, 0xee};  // reserved type: type and hash only
    MemoryInputStream in3(other, sizeof other);
    EXPECT_EQ(S2K::read(in3).type, 2);
    EXPECT_EQ(in3.position(), 2u);

    const std::uint8_t cut[] = {1, 2, 1, 2};
    MemoryInputStream in4(cut, sizeof cut);
    EXPECT_THROW(S2K::read(in4), EndOfInputFailure);
}

TEST(S2KDerivation, UnusableTypesFail) {
    BcPGPDigestCalculatorProvider provider;
    for (int type : {2, 4, 101}) {
        S2K s;
        s.type = type;
        s.hashAlgorithm = 2;
        auto d = provider.get(2);
        try {
            deriveS2KKey(&s, "", 16, *d);
            ADD_FAILURE() << type;
        } catch (const OpenPgpFailure& e) {
            EXPECT_EQ(*e.message(), "unknown S2K type: " + std::to_string(type));
        }
    }
    for (int hash : {0, 4, 7, 12, 100}) {
        try {
            provider.get(hash);
            ADD_FAILURE() << hash;
        } catch (const OpenPgpFailure& e) {
            EXPECT_EQ(*e.message(), "cannot recognise digest");
        }
    }
}

}  // namespace
}  // namespace mailunwrap
