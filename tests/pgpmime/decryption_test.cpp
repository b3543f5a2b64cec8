// The decryption stretch of the flow on messages made by real gpg: envelope,
// armored payload, session key recovery and unpacking.
#include <gtest/gtest.h>

#include <cstring>

#include "base/failures.h"

#include "keys/secret_key_rings.h"
#include "mime/mime_message.h"
#include "openpgp/pbe_secret_key_decryptor.h"
#include "pgpmime/armored_payload.h"
#include "pgpmime/envelope.h"
#include "pgpmime/plaintext_unpacker.h"
#include "pgpmime/session_key_recovery.h"
#include "support/files.h"
#include "support/pgp_mime_builder.h"

namespace mailunwrap {
namespace {

using test::dataPath;

struct Decrypted {
    std::string plaintext;
    std::vector<int> signatureHashes;
};

// Runs the flow up to the unpacked plaintext; nullopt for a rejection.
std::optional<Decrypted> decryptFixture(const std::string& ring, const std::string& armored) {
    PGPSecretKeyRingCollection skrc = loadSecretKeyRings(dataPath("gpg/" + ring));
    std::string msg = test::pgpMimeMessage(armored);
    MemoryInputStream in(msg);
    MimeMessage message(in);
    const MimeBodyPart* payloadPart = checkEnvelope(message);
    if (!payloadPart) return std::nullopt;
    auto payload = readArmoredPayload(openPayload(*payloadPart));
    if (!payload) return std::nullopt;
    PBESecretKeyDecryptor unlocker = BcPBESecretKeyDecryptorBuilder(BcPGPDigestCalculatorProvider()).build("");
    UnlockedKeys keys(unlocker);
    auto opened = recoverSessionKey(*payload->list, skrc, keys);
    if (!opened) return std::nullopt;
    auto unpacked = unpackPlaintext(std::move(opened->plaintext));
    if (!unpacked) return std::nullopt;
    Decrypted d;
    d.plaintext.assign(reinterpret_cast<const char*>(unpacked->plaintext.data()), unpacked->plaintext.size());
    for (const auto& s : unpacked->signatures) d.signatureHashes.push_back(s.getHashAlgorithm());
    return d;
}

struct Case {
    const char* message;
    const char* ring;
    const char* plaintext;
    std::vector<int> hashes;
};

class GpgMessages : public ::testing::TestWithParam<Case> {};

TEST_P(GpgMessages, DecryptToTheExactLiteralBytes) {
    const Case& c = GetParam();
    auto d = decryptFixture(c.ring, test::readFileString(dataPath(std::string("gpg/") + c.message)));
    ASSERT_TRUE(d) << c.message;
    EXPECT_EQ(d->plaintext, test::readFileString(dataPath(std::string("gpg/") + c.plaintext))) << c.message;
    EXPECT_EQ(d->signatureHashes, c.hashes) << c.message;
}

INSTANTIATE_TEST_SUITE_P(Fixtures, GpgMessages,
                         ::testing::Values(Case{"msg-plain-ascii.asc", "rsa.sec", "plain-ascii.txt", {}},
                                           Case{"msg-utf8.asc", "rsa.sec", "utf8.txt", {}},
                                           Case{"msg-mixed.asc", "rsa.sec", "mixed.txt", {}},
                                           Case{"msg-longline.asc", "rsa.sec", "longline.txt", {}},
                                           Case{"msg-textmode.asc", "rsa.sec", "plain-ascii.txt", {}},
                                           Case{"msg-elg.asc", "dsa-elg.sec", "plain-ascii.txt", {}},
                                           Case{"msg-cipher-aes.asc", "rsa.sec", "plain-ascii.txt", {}},
                                           Case{"msg-cipher-aes192.asc", "rsa.sec", "plain-ascii.txt", {}},
                                           Case{"msg-cipher-aes256.asc", "rsa.sec", "plain-ascii.txt", {}},
                                           Case{"msg-cipher-cast5.asc", "rsa.sec", "plain-ascii.txt", {}},
                                           Case{"msg-cipher-3des.asc", "rsa.sec", "plain-ascii.txt", {}},
                                           Case{"msg-cipher-blowfish.asc", "rsa.sec", "plain-ascii.txt", {}},
                                           Case{"msg-cipher-twofish.asc", "rsa.sec", "plain-ascii.txt", {}},
                                           Case{"msg-compress-none.asc", "rsa.sec", "plain-ascii.txt", {}},
                                           Case{"msg-compress-zip.asc", "rsa.sec", "plain-ascii.txt", {}},
                                           Case{"msg-compress-zlib.asc", "rsa.sec", "plain-ascii.txt", {}},
                                           Case{"msg-compress-bzip2.asc", "rsa.sec", "plain-ascii.txt", {}},
                                           Case{"msg-signed-sha1.asc", "rsa.sec", "mixed.txt", {2}},
                                           Case{"msg-signed-sha256.asc", "rsa.sec", "mixed.txt", {8}},
                                           Case{"msg-signed-sha512.asc", "rsa.sec", "mixed.txt", {10}},
                                           Case{"msg-signed-two.asc", "rsa.sec", "plain-ascii.txt", {8, 8}},
                                           // Hidden recipient: the wildcard pass tries every key;
                                           // the ElGamal subkey is the fourth.
                                           Case{"msg-hidden.asc", "both.sec", "plain-ascii.txt", {}},
                                           // The other key's entry comes first; no ring holds it.
                                           Case{"msg-multi.asc", "rsa.sec", "plain-ascii.txt", {}}));

TEST(GpgMessagesFailing, IdeaIsNotSupported) {
    try {
        decryptFixture("rsa.sec", test::readFileString(dataPath("gpg/msg-cipher-idea.asc")));
        FAIL() << "no failure";
    } catch (const OpenPgpFailure& f) {
        EXPECT_EQ(f.report(), "mailunwrap::OpenPgpFailure: cannot recognise cipher");
    }
}

TEST(GpgMessagesFailing, PassphraseProtectedKeyEndsTheRun) {
    try {
        decryptFixture("protected.sec", test::readFileString(dataPath("gpg/msg-protected.asc")));
        FAIL() << "no failure";
    } catch (const OpenPgpFailure& f) {
        EXPECT_EQ(f.report().rfind("mailunwrap::OpenPgpFailure: checksum mismatch at ", 0), 0u) << f.report();
    }
}

TEST(GpgMessagesFailing, NoKeyOfTheUserIsASilentRejection) {
    EXPECT_FALSE(decryptFixture("other.sec", test::readFileString(dataPath("gpg/msg-plain-ascii.asc"))));
    // A hidden recipient that no key opens: the wildcard pass drops every
    // failure and ends without a key.
    EXPECT_FALSE(decryptFixture("rsa.sec", test::readFileString(dataPath("gpg/msg-hidden.asc"))));
}

}  // namespace
}  // namespace mailunwrap
