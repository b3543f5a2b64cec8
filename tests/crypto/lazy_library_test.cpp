#include "crypto/lazy_library.h"

#include <dlfcn.h>
#include <gcrypt.h>
#include <gtest/gtest.h>

#include "support/failure_report.h"

namespace mailunwrap::crypto_detail {
namespace {

using test::failureReport;

// Users of one library each get their own symbols, whatever another user
// asked for first; one user's missing symbol is that user's report only.
TEST(LazyLibrary, EachUserGetsItsOwnSymbols) {
    const std::initializer_list<const char*> users[] = {
        {"gcry_md_open"}, {"gcry_strerror", "gcry_md_open"}, {"gcry_cipher_open", "gcry_md_close"}};
    for (const auto& symbols : users) {
        const auto& got = lazySymbols(kLibgcrypt, symbols, "test");
        ASSERT_EQ(got.size(), symbols.size());
        std::size_t i = 0;
        for (const char* symbol : symbols) EXPECT_EQ(got[i++], ::dlsym(RTLD_DEFAULT, symbol)) << symbol;
    }
    EXPECT_EQ(failureReport([] {
                  lazySymbols(kLibgcrypt, {"gcry_md_open", "gcry_no_such_function"}, "Test");
              }),
              "mailunwrap::RuntimeFailure: Test needs libgcrypt.so.20, which cannot be loaded: no symbol "
              "gcry_no_such_function");
    EXPECT_EQ(lazySymbols(kLibgcrypt, {"gcry_md_open"}, "test").at(0), ::dlsym(RTLD_DEFAULT, "gcry_md_open"));
}

// A libgcrypt older than the headers this was built with is refused with
// the versions, for every user.
TEST(LazyLibrary, OldLibgcryptIsAReport) {
    LibraryNameForTesting old(kLibgcrypt, MU_OLD_GCRYPT);
    const std::string reason = ", which cannot be loaded: version 1.8.0 is older than " GCRYPT_VERSION;
    EXPECT_EQ(failureReport([] { createDigest(hashalgo::kTiger192); }),
              "mailunwrap::RuntimeFailure: Tiger needs " MU_OLD_GCRYPT + reason);
}

}  // namespace
}  // namespace mailunwrap::crypto_detail
