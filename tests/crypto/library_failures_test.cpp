// What the crypto libraries raise or report becomes our failures in one
// place: the kinds and texts each refusal gives, and that nothing else is
// translated on the way.
#include "crypto/library_failures.h"

#include <gtest/gtest.h>

#include <new>
#include <stdexcept>

#include <botan/exceptn.h>
#include <openssl/err.h>
#include <openssl/rsa.h>

#include "base/failures.h"
#include "crypto/algorithms.h"
#include "support/failure_report.h"

namespace mailunwrap {
namespace {

using crypto_detail::Refusal;
using crypto_detail::underLibrary;
using test::failureReport;

TEST(LibraryFailures, BotanExceptionsBecomeTheRefusalsFailure) {
    EXPECT_EQ(failureReport([] { underLibrary(Refusal::kKey, [] { throw Botan::Invalid_Argument("no inverse"); }); }),
              "mailunwrap::InvalidStateFailure: private key refused: no inverse");
    EXPECT_EQ(
        failureReport([] { underLibrary(Refusal::kRuntime, [] { throw Botan::Invalid_Key_Length("AES-128", 5); }); }),
        "mailunwrap::RuntimeFailure: AES-128 cannot accept a key of length 5");
}

TEST(LibraryFailures, EverythingElsePassesUnchanged) {
    for (Refusal refusal : {Refusal::kKey, Refusal::kRuntime}) {
        EXPECT_EQ(failureReport([&] { underLibrary(refusal, [] { throw OpenPgpFailure("ours"); }); }),
                  "mailunwrap::OpenPgpFailure: ours");
        EXPECT_EQ(failureReport([&] { underLibrary(refusal, [] { throw DataLengthFailure("too long"); }); }),
                  "mailunwrap::DataLengthFailure: too long");
        EXPECT_THROW(underLibrary(refusal, [] { throw std::bad_alloc(); }), std::bad_alloc);
        EXPECT_THROW(underLibrary(refusal, [] { throw std::length_error("x"); }), std::length_error);
        EXPECT_EQ(underLibrary(refusal, [] { return 42; }), 42);
    }
}

TEST(LibraryFailures, OnlyLibraryRefusalsAreAccepted) {
    auto accepted = [](auto raise) {
        try {
            raise();
        } catch (...) {
            crypto_detail::acceptLibraryRefusal();
            return true;
        }
        return false;
    };
    EXPECT_TRUE(accepted([] { throw Botan::Decoding_Error("bad point"); }));
    EXPECT_THROW(accepted([] { throw IOFailure("ours"); }), IOFailure);
    EXPECT_THROW(accepted([] { throw std::bad_alloc(); }), std::bad_alloc);
}

TEST(LibraryFailures, OpenSslErrorQueue) {
    ERR_clear_error();
    EXPECT_EQ(failureReport([] { crypto_detail::raiseOpenSslFailure(Refusal::kKey, nullptr); }),
              "mailunwrap::InvalidStateFailure: private key refused");
    EXPECT_EQ(failureReport([] { crypto_detail::raiseOpenSslFailure(Refusal::kRuntime, "OpenSSL cannot be set up"); }),
              "mailunwrap::RuntimeFailure: OpenSSL cannot be set up");

    // The first reason is reported and the queue is emptied.
    ERR_raise(ERR_LIB_RSA, RSA_R_P_NOT_PRIME);
    ERR_raise(ERR_LIB_RSA, RSA_R_Q_NOT_PRIME);
    EXPECT_EQ(failureReport([] { crypto_detail::raiseOpenSslFailure(Refusal::kKey, nullptr); }),
              "mailunwrap::InvalidStateFailure: private key refused: p not prime");
    EXPECT_EQ(ERR_peek_error(), 0u);

    // Running out of memory anywhere in the queue is what it is.
    ERR_raise(ERR_LIB_RSA, RSA_R_P_NOT_PRIME);
    ERR_raise(ERR_LIB_BN, ERR_R_MALLOC_FAILURE);
    EXPECT_THROW(crypto_detail::raiseOpenSslFailure(Refusal::kKey, nullptr), std::bad_alloc);
    EXPECT_EQ(ERR_peek_error(), 0u);
}

// Through a public entry: a key length the cipher refuses.
TEST(LibraryFailures, RefusedCipherKey) {
    auto aes = createBlockCipher(symalgo::kAes128, 16);
    const std::uint8_t key[5] = {};
    EXPECT_EQ(failureReport([&] { aes->setKey(key, sizeof key); }),
              "mailunwrap::RuntimeFailure: AES-128 cannot accept a key of length 5");
}

}  // namespace
}  // namespace mailunwrap
