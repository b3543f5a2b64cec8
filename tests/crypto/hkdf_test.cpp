#include "crypto/hkdf.h"

#include <gtest/gtest.h>

#include "crypto/algorithms.h"
#include "support/failure_report.h"
#include "support/reference_crypto.h"

namespace mailunwrap {
namespace {

using test::Bytes;
using test::fromHex;

std::string hkdfHex(int hash, const std::string& ikm, const std::string& salt, const std::string& info,
                    std::size_t length) {
    const SecureBytes out = hkdf(hash, fromHex(ikm), fromHex(salt), fromHex(info), length);
    return test::toHex(out.data(), out.size());
}

std::string run(std::uint8_t from, std::size_t n) {
    Bytes octets(n);
    for (std::size_t i = 0; i < n; ++i) octets[i] = static_cast<std::uint8_t>(from + i);
    return test::toHex(octets.data(), n);
}

// RFC 5869 A.1 to A.3 (SHA-256: short inputs, long inputs over several
// blocks, no salt and no info) and SHA-512 with A.1's and A.3's inputs
// (published by kullo.net): no salt is what X448 uses.
TEST(Hkdf, KnownAnswers) {
    const std::string ikmA1 = "0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b";
    const struct {
        int hash;
        std::string ikm, salt, info;
        std::size_t length;
        const char* okm;
    } cases[] = {
        {hashalgo::kSha256, ikmA1, "000102030405060708090a0b0c", "f0f1f2f3f4f5f6f7f8f9", 42,
         "3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf34007208d5b887185865"},
        {hashalgo::kSha256, run(0, 80), run(0x60, 80), run(0xb0, 80), 82,
         "b11e398dc80327a1c8e7f78c596a49344f012eda2d4efad8a050cc4c19afa97c59045a99cac7827271cb41c65e590e09da3275600c2f09"
         "b8367793a9aca3db71cc30c58179ec3e87c14c01d5c1f3434f1d87"},
        {hashalgo::kSha256, ikmA1, "", "", 42,
         "8da4e775a563c18f715f802a063c5a31b8a11f5c5ee1879ec3454e5f3c738d2d9d201395faa4b61a96c8"},
        {hashalgo::kSha512, ikmA1, "000102030405060708090a0b0c", "f0f1f2f3f4f5f6f7f8f9", 42,
         "832390086cda71fb47625bb5ceb168e4c8e26a1a16ed34d9fc7fe92c1481579338da362cb8d9f925d7cb"},
        {hashalgo::kSha512, ikmA1, "", "", 42,
         "f5fa02b18298a72a8c23898a8703472c6eb179dc204c03425c970e3b164bf90fff22d04836d0e2343bac"},
    };
    for (const auto& c : cases) EXPECT_EQ(hkdfHex(c.hash, c.ikm, c.salt, c.info, c.length), c.okm) << c.okm;
    // Any length up to 255 blocks; a shorter output is the longer one's start.
    const std::string full = hkdfHex(hashalgo::kSha256, ikmA1, "00", "", std::size_t{255} * 32);
    EXPECT_EQ(hkdfHex(hashalgo::kSha256, ikmA1, "00", "", 33), full.substr(0, 66));
    EXPECT_EQ(hkdfHex(hashalgo::kSha256, ikmA1, "00", "", 0), "");
}

TEST(Hkdf, RefusedHashesAndLengths) {
    const Bytes ikm(16, 1);
    const struct {
        int hash;
        std::size_t length;
        const char* report;
    } cases[] = {
        {hashalgo::kSha256, std::size_t{255} * 32 + 1, "mailunwrap::ArgumentFailure: HKDF cannot give 8161 octets"},
        {hashalgo::kSha512, std::size_t{255} * 64 + 1, "mailunwrap::ArgumentFailure: HKDF cannot give 16321 octets"},
        {hashalgo::kSha1, 16, "mailunwrap::ArgumentFailure: HKDF with hash 2 is not available"},
        {hashalgo::kSha384, 16, "mailunwrap::ArgumentFailure: HKDF with hash 9 is not available"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(test::failureReport([&] { hkdf(c.hash, ikm, {}, {}, c.length); }), c.report);
    }
}

}  // namespace
}  // namespace mailunwrap
