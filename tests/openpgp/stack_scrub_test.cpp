// The operations that work with a key clear the stack their callees used
// (S2K hashing, cipher keying, GMP's and hogweed's temporary numbers) before
// they return, on success and on failure alike.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>

#include "base/failures.h"
#include "crypto/rsa_private.h"
#include "openpgp/bcpg_input_stream.h"
#include "openpgp/pbe_secret_key_decryptor.h"
#include "openpgp/pgp_secret_key.h"
#include "openpgp/plaintext_stream.h"
#include "support/key_builder.h"
#include "support/numbers.h"
#include "support/packet_builder.h"

namespace mailunwrap {
namespace {

using test::Bytes;

constexpr std::size_t kFrame = 12288;
constexpr std::size_t kWatched = 4096;

// Fills a frame of 12 KiB with `value` and returns its lowest address: the
// 4 KiB from there lie 8 to 12 KiB below the caller's frame, where the
// callees of the caller's next call run.
[[gnu::noinline]] std::uintptr_t fillBelow(std::uint8_t value) {
    volatile std::uint8_t area[kFrame];
    for (volatile std::uint8_t& v : area) v = value;
    return reinterpret_cast<std::uintptr_t>(area);
}

// Whether all of the 4 KiB at `at` hold `value`.
[[gnu::noinline]] bool allOf(std::uintptr_t at, std::uint8_t value) {
    const auto* octets = reinterpret_cast<const volatile std::uint8_t*>(at);
    bool all = true;
    for (std::size_t i = 0; i < kWatched; ++i) all = all && octets[i] == value;
    return all;
}

[[gnu::noinline]] void nothing() { asm volatile(""); }

// Unlocking a key protected under the empty passphrase, with a wrong check
// value too; an RSA decryption; opening integrity-protected data.
TEST(StackScrub, KeyOperationsLeaveTheStackBelowThemCleared) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer keeps stack frames apart";
#endif
    const test::RsaMaterial& rsa = test::testRsaKey();
    const Bytes publicBody = test::publicKeyBody(4, 1, rsa.publicMpis());
    test::Protection aes;
    aes.usage = 254;
    aes.symAlgorithm = 7;
    test::Protection damaged = aes;
    damaged.corruptCheck = true;
    auto secretKey = [&](const test::Protection& p) {
        const Bytes body = test::secretKeyBody(publicBody, rsa.secretMpis(), p);
        MemoryInputStream in(body.data(), body.size());
        return PGPSecretKey(SecretKeyPacket::read(in), false);
    };
    const PGPSecretKey protectedKey = secretKey(aes), damagedKey = secretKey(damaged);
    const PBESecretKeyDecryptor unlocker = BcPBESecretKeyDecryptorBuilder(BcPGPDigestCalculatorProvider()).build("");

    const test::RsaNumbers r = test::generateRsa(2048);
    const auto n = test::octetsOf(r.n), e = test::octetsOf(r.e), d = test::octetsOf(r.d), p = test::octetsOf(r.p),
               q = test::octetsOf(r.q), u = test::octetsOf(r.u);
    const auto c = test::octetsOf(test::randomBetween(2, r.n));

    const Bytes sessionKey = test::randomSessionKey(9);
    const Bytes sessionBlockOctets = test::sessionBlock(9, sessionKey);
    const SecureBytes block(sessionBlockOctets.begin(), sessionBlockOctets.end());
    const Bytes packet = test::encryptedDataPacket(true, 9, sessionKey, test::literalPacket("hello"));

    const struct {
        const char* name;
        std::function<void()> run;
    } operations[] = {
        {"unlocking", [&] { EXPECT_TRUE(protectedKey.extractPrivateKey(unlocker)); }},
        {"unlocking that fails", [&] { EXPECT_THROW(damagedKey.extractPrivateKey(unlocker), OpenPgpFailure); }},
        {"RSA decryption",
         [&] {
             rsaDecrypt(RsaPrivateNumbers{n, e, d, p, q, u}, c);
         }},
        {"opening tag 18 data",
         [&] {
             BcpgInputStream packets(std::make_unique<MemoryInputStream>(packet.data(), packet.size()));
             auto h = packets.readPacketHeader();
             h->body->readByte();  // version
             openEncryptedData(block, 18, h->body.get());
         }},
    };
    // Without a key operation, the pattern stays where it was left.
    std::uintptr_t at = fillBelow(0xA7);
    nothing();
    ASSERT_TRUE(allOf(at, 0xA7));
    for (const auto& operation : operations) {
        SCOPED_TRACE(operation.name);
        at = fillBelow(0xA7);
        operation.run();
        EXPECT_TRUE(allOf(at, 0));
    }
}

}  // namespace
}  // namespace mailunwrap
