#include "keys/secret_key_rings.h"

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "support/failure_report.h"

#include "base/failures.h"
#include "openpgp/pbe_secret_key_decryptor.h"
#include "support/ec_keys.h"
#include "support/files.h"
#include "support/heap_watch.h"
#include "support/key_builder.h"
#include "support/numbers.h"
#include "support/packet_builder.h"

namespace mailunwrap {
namespace {

using test::dataPath;

std::string keyData(const std::string& name) { return dataPath("keys/" + name); }

// Key IDs as gpg lists them (rsa.ids and the like), primary first.
std::vector<std::uint64_t> gpgIds(const std::string& name) {
    std::ifstream in(keyData(name));
    std::vector<std::uint64_t> ids;
    std::string line;
    while (std::getline(in, line))
        if (!line.empty()) ids.push_back(std::stoull(line, nullptr, 16));
    return ids;
}

std::vector<std::uint64_t> idsOf(const PGPSecretKeyRing& ring) {
    std::vector<std::uint64_t> ids;
    for (const auto& k : ring.getSecretKeys()) ids.push_back(k.getKeyID());
    return ids;
}

PBESecretKeyDecryptor emptyPassphrase() {
    return BcPBESecretKeyDecryptorBuilder(BcPGPDigestCalculatorProvider()).build("");
}

using test::failureReport;

TEST(SecretKeyRings, RsaRingWithEncryptionSubkeyLoadsAndUnlocks) {
    auto rings = loadSecretKeyRings(keyData("rsa.gpg"));
    ASSERT_EQ(rings.size(), 1u);
    const auto* ring = rings.getKeyRings().at(0);
    EXPECT_EQ(idsOf(*ring), gpgIds("rsa.ids"));
    EXPECT_EQ(ring->primaryKeyId(), gpgIds("rsa.ids").at(0));
    EXPECT_EQ(ring->userIds(), std::vector<std::string>{"Rsa Test <rsa@example.org>"});
    auto unlocker = emptyPassphrase();
    for (const auto& key : ring->getSecretKeys()) {
        auto priv = key.extractPrivateKey(unlocker);
        ASSERT_TRUE(priv);
        EXPECT_EQ(priv->keyId, key.getKeyID());
        const test::BigInt n = test::numberOf(priv->n), e = test::numberOf(priv->e), d = test::numberOf(priv->d),
                            p = test::numberOf(priv->p), q = test::numberOf(priv->q), u = test::numberOf(priv->u);
        EXPECT_EQ(p * q, n);
        EXPECT_EQ(test::BigInt(u * p) % q, 1);
        // d is an inverse of e modulo lcm(p-1, q-1).
        test::BigInt lambda;
        const test::BigInt p1 = p - 1, q1 = q - 1;
        mpz_lcm(lambda.get_mpz_t(), p1.get_mpz_t(), q1.get_mpz_t());
        EXPECT_EQ(test::BigInt(d * e) % lambda, 1);
    }
}

// The secret number of the last key of a gpg-made ring: d of an RSA key,
// x of an ElGamal one, as the file holds it in the clear.
SecureBytes lastSecretNumber(const std::string& path) {
    auto rings = loadSecretKeyRings(path);
    auto priv = rings.getKeyRings().at(0)->getSecretKeys().back().extractPrivateKey(emptyPassphrase());
    EXPECT_TRUE(priv.has_value());
    return priv ? (priv->isRsa() ? priv->d : priv->x) : SecureBytes{};
}

// The file's bytes go through secret memory only: no ordinary heap block
// freed while loading or afterwards (the rings included) held them.
TEST(SecretKeyRings, RingFileBytesStayOutOfTheOrdinaryHeap) {
    for (const char* name : {"rsa.gpg", "dsa_elgamal.gpg"}) {
        SCOPED_TRACE(name);
        const SecureBytes secret = lastSecretNumber(keyData(name));
        ASSERT_GE(secret.size(), 32u);
        test::HeapWatch watch(secret);
        {
            auto rings = loadSecretKeyRings(keyData(name));
            EXPECT_EQ(rings.size(), 1u);
        }
        EXPECT_TRUE(watch.searchedAny());
        EXPECT_FALSE(watch.seenInHeap());
    }
}

TEST(SecretKeyRings, DsaRingWithElGamalSubkeyUnlocks) {
    auto rings = loadSecretKeyRings(keyData("dsa_elgamal.gpg"));
    ASSERT_EQ(rings.size(), 1u);
    const auto* ring = rings.getKeyRings().at(0);
    ASSERT_EQ(idsOf(*ring), gpgIds("dsa_elgamal.ids"));
    auto unlocker = emptyPassphrase();
    auto dsa = ring->getSecretKeys()[0].extractPrivateKey(unlocker);
    auto elg = ring->getSecretKeys()[1].extractPrivateKey(unlocker);
    ASSERT_TRUE(dsa && elg);
    EXPECT_EQ(dsa->algorithm, 17);
    using test::numberOf;
    EXPECT_EQ(test::powerMod(numberOf(dsa->g), numberOf(dsa->x), numberOf(dsa->p)), numberOf(dsa->y));
    EXPECT_TRUE(elg->isElGamal());
    EXPECT_EQ(test::powerMod(numberOf(elg->g), numberOf(elg->x), numberOf(elg->p)), numberOf(elg->y));
}

TEST(SecretKeyRings, SeveralRingsInOneFileKeepFirstAppearanceOrder) {
    auto rings = loadSecretKeyRings(keyData("several.gpg"));
    std::vector<std::uint64_t> primaries;
    for (const auto* r : rings.getKeyRings()) primaries.push_back(r->primaryKeyId());
    EXPECT_EQ(primaries, (std::vector<std::uint64_t>{gpgIds("rsa.ids")[0], gpgIds("dsa_elgamal.ids")[0],
                                                     gpgIds("ecdsa_ecdh.ids")[0]}));
    // Look-ups by subkey ID go to the ring that holds the subkey only.
    std::uint64_t elgId = gpgIds("dsa_elgamal.ids")[1];
    int found = 0;
    for (const auto* r : rings.getKeyRings())
        if (const auto* k = r->getSecretKey(elgId)) {
            ++found;
            EXPECT_TRUE(k->isSubkey());
        }
    EXPECT_EQ(found, 1);
}

TEST(SecretKeyRings, LaterRingWithSamePrimaryIdReplacesEarlierInItsPlace) {
    test::TempDir dir;
    auto rsa = test::readFile(keyData("rsa.gpg"));
    auto more = test::readFile(keyData("rsa_more.gpg"));
    auto dsa = test::readFile(keyData("dsa_elgamal.gpg"));
    std::vector<std::uint8_t> all = rsa;
    all.insert(all.end(), dsa.begin(), dsa.end());
    all.insert(all.end(), more.begin(), more.end());
    test::writeFile(dir.path() + "/secring.gpg", all);

    auto rings = loadSecretKeyRings(dir.path() + "/secring.gpg");
    ASSERT_EQ(rings.size(), 2u);
    const auto* first = rings.getKeyRings()[0];
    EXPECT_EQ(idsOf(*first), gpgIds("rsa_more.ids"));
    EXPECT_NE(first->getSecretKey(gpgIds("rsa_more.ids")[2]), nullptr);
    EXPECT_EQ(rings.getKeyRings()[1]->primaryKeyId(), gpgIds("dsa_elgamal.ids")[0]);
}

TEST(SecretKeyRings, EmptyFileHasNoRings) {
    EXPECT_EQ(loadSecretKeyRings(keyData("empty.gpg")).getKeyRings().size(), 0u);
}

TEST(SecretKeyRings, LoadFailures) {
    struct Case {
        std::string file;
        std::string report;
    } cases[] = {
        {"rsa_armored.asc", "mailunwrap::IOFailure: invalid header encountered"},
        {"rsa_public.gpg", "mailunwrap::OpenPgpFailure: PGPPublicKeyRing found where PGPSecretKeyRing expected"},
        {"truncated.gpg", "mailunwrap::EndOfInputFailure: premature end of stream in PartialInputStream"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(failureReport([&] { loadSecretKeyRings(keyData(c.file)); }), c.report) << c.file;
    // The points of the ring's EC keys are checked as it loads (and only
    // then: key packets in a message are not decoded).
    const test::EcTestKey ec = test::ecTestKey("prime256v1");
    test::TempDir dir;
    const std::string offCurve = dir.path() + "/off-curve.gpg";
    const test::Bytes publicBody = test::ecPublicKeyBody(19, test::oidContents(ec.oid), ec.point + 1);
    test::writeFile(offCurve, test::framedPacket(5, test::secretKeyBody(publicBody, {ec.secret}, {})));
    EXPECT_EQ(failureReport([&] { loadSecretKeyRings(offCurve); }), "mailunwrap::IOFailure: invalid point");
}

TEST(SecretKeyRings, UnopenableFileNamesPathAndReason) {
    test::TempDir dir;
    std::string missing = dir.path() + "/.gnupg/secring.gpg";
    EXPECT_EQ(failureReport([&] { loadSecretKeyRings(missing); }),
              "mailunwrap::FileNotFoundFailure: " + missing + " (No such file or directory)");
    EXPECT_EQ(failureReport([&] { loadSecretKeyRings(dir.path()); }),
              "mailunwrap::FileNotFoundFailure: " + dir.path() + " (Is a directory)");
}

// A FIFO without a writer would block the open, and reading a terminal
// would wait for input: both must fail at once. Should the load block all
// the same, the watchdog opens the FIFO for writing after a while, so the
// test ends with a wrong result instead of hanging.
TEST(SecretKeyRings, NonRegularFileFailsAtOnceLikeAnUnreadableOne) {
    test::TempDir dir;
    std::string fifo = dir.path() + "/secring.gpg";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    std::thread watchdog([&] {
        std::unique_lock lock(m);
        if (cv.wait_for(lock, std::chrono::seconds(20), [&] { return done; })) return;
        int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
        if (fd >= 0) ::close(fd);
    });
    std::string fifoReport = failureReport([&] { loadSecretKeyRings(fifo); });
    {
        std::lock_guard lock(m);
        done = true;
    }
    cv.notify_one();
    watchdog.join();
    EXPECT_EQ(fifoReport, "mailunwrap::FileNotFoundFailure: " + fifo + " (Not a regular file)");
    EXPECT_EQ(failureReport([&] { loadSecretKeyRings("/dev/null"); }),
              "mailunwrap::FileNotFoundFailure: /dev/null (Not a regular file)");
}

TEST(SecretKeyRings, PathIsHomeFollowedByGnupgSecring) {
    const char* old = std::getenv("HOME");
    std::optional<std::string> saved = old ? std::optional<std::string>(old) : std::nullopt;
    setenv("HOME", "/home/someone/", 1);
    EXPECT_EQ(secretKeyRingPath(), "/home/someone//.gnupg/secring.gpg");  // plain concatenation
    setenv("HOME", "", 1);
    std::string fromPasswd = secretKeyRingPath();
    unsetenv("HOME");
    EXPECT_EQ(secretKeyRingPath(), fromPasswd);
    EXPECT_NE(fromPasswd, "/.gnupg/secring.gpg");
    EXPECT_TRUE(fromPasswd.ends_with("/.gnupg/secring.gpg"));
    if (saved) setenv("HOME", saved->c_str(), 1);
}

}  // namespace
}  // namespace mailunwrap
