// Keys protected by the test key builder are handed to gpg: gpg must accept
// the protection (it unlocks the key to sign with it), and so must we. This
// ties the builder's empty-passphrase fixtures to a real implementation.
#include <cstdlib>

#include <gtest/gtest.h>

#include "openpgp/pbe_secret_key_decryptor.h"
#include "openpgp/pgp_secret_key.h"
#include "support/files.h"
#include "support/key_builder.h"
#include "support/numbers.h"
#include "support/packet_builder.h"
#include "support/reference_crypto.h"

namespace mailunwrap {
namespace {

using test::Bytes;

void put32(Bytes& b, std::uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) b.push_back(static_cast<std::uint8_t>(v >> s));
}

// A version 4 positive certification (0x13) of `uid` by the RSA key itself.
Bytes selfSignature(const test::RsaMaterial& rsa, const Bytes& pub, const std::string& uid) {
    Bytes hashed{4, 0x13, 1, 8};
    Bytes subpackets{5, 2};  // creation time
    put32(subpackets, 0x5f000000);
    subpackets.insert(subpackets.end(), {2, 27, 0x03});  // key flags: certify, sign
    hashed.push_back(static_cast<std::uint8_t>(subpackets.size() >> 8));
    hashed.push_back(static_cast<std::uint8_t>(subpackets.size()));
    hashed.insert(hashed.end(), subpackets.begin(), subpackets.end());

    Bytes toSign{0x99, static_cast<std::uint8_t>(pub.size() >> 8), static_cast<std::uint8_t>(pub.size())};
    toSign.insert(toSign.end(), pub.begin(), pub.end());
    toSign.push_back(0xb4);
    put32(toSign, static_cast<std::uint32_t>(uid.size()));
    toSign.insert(toSign.end(), uid.begin(), uid.end());
    toSign.insert(toSign.end(), hashed.begin(), hashed.end());
    toSign.insert(toSign.end(), {4, 0xff});
    put32(toSign, static_cast<std::uint32_t>(hashed.size()));

    const Bytes digest = test::referenceHash(8, toSign);

    Bytes body = hashed;
    std::uint64_t id = test::v4KeyId(pub);
    body.insert(body.end(), {0, 10, 9, 16});  // unhashed: issuer
    for (int s = 56; s >= 0; s -= 8) body.push_back(static_cast<std::uint8_t>(id >> s));
    body.push_back(digest[0]);
    body.push_back(digest[1]);
    const Bytes mpi = test::mpiOf(test::numberOf(test::rsaSign(rsa.n, rsa.d, 8, toSign)));
    body.insert(body.end(), mpi.begin(), mpi.end());
    return test::framedPacket(2, body);
}

int run(const std::string& home, const std::string& command) {
    std::string full = "export GNUPGHOME='" + home + "'; " + command + " >/dev/null 2>&1";
    return std::system(full.c_str());
}

TEST(UnlockWithGpg, BuilderProtectionsAreOnesGpgOpens) {
    if (std::system("gpg --version >/dev/null 2>&1") != 0) GTEST_SKIP() << "gpg not installed";
    struct Case {
        int usage, alg, type, hash;
    } cases[] = {{254, 9, 3, 8}, {254, 7, 3, 2}, {255, 3, 1, 2}, {254, 10, 3, 3}};
    const auto& rsa = test::testRsaKey(7);
    auto pub = test::publicKeyBody(4, 1, rsa.publicMpis());
    std::string uid = "Builder <builder@example.org>";
    char fpr[17];
    std::snprintf(fpr, sizeof fpr, "%016llX", static_cast<unsigned long long>(test::v4KeyId(pub)));
    for (const auto& c : cases) {
        test::Protection p;
        p.usage = c.usage;
        p.symAlgorithm = c.alg;
        p.s2kType = c.type;
        p.hashAlgorithm = c.hash;
        p.passphrase = "pw";
        auto secretBody = test::secretKeyBody(pub, rsa.secretMpis(), p);

        MemoryInputStream in(secretBody.data(), secretBody.size());
        PGPSecretKey ours(SecretKeyPacket::read(in), false);
        auto priv = ours.extractPrivateKey(BcPBESecretKeyDecryptorBuilder(BcPGPDigestCalculatorProvider()).build("pw"));
        ASSERT_TRUE(priv);
        EXPECT_EQ(test::numberOf(priv->d), rsa.d);

        test::TempDir home;
        test::writeFile(home.path() + "/gpg-agent.conf", std::string("allow-loopback-pinentry\n"));
        test::writeFile(
            home.path() + "/key.gpg",
            test::joinBytes({test::framedPacket(5, secretBody), test::uidPacket(uid), selfSignature(rsa, pub, uid)}));
        std::string gpg = "gpg --batch --pinentry-mode loopback ";
        EXPECT_EQ(run(home.path(), gpg + "--passphrase pw --import '" + home.path() + "/key.gpg'"), 0)
            << c.usage << "/" << c.alg;
        std::string sign =
            "echo hello | " + gpg + "--passphrase %s -u " + fpr + " --sign --yes -o '" + home.path() + "/out.sig'";
        char cmd[512];
        std::snprintf(cmd, sizeof cmd, sign.c_str(), "nope");
        EXPECT_NE(run(home.path(), cmd), 0) << "wrong passphrase accepted";
        std::snprintf(cmd, sizeof cmd, sign.c_str(), "pw");
        EXPECT_EQ(run(home.path(), cmd), 0) << c.usage << "/" << c.alg;
        run(home.path(), "gpgconf --kill gpg-agent");
    }
}

}  // namespace
}  // namespace mailunwrap
