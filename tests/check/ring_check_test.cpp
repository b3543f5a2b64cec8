// The checker's account of rings: every key with its algorithm, protection
// and usability, and for rings that do not load, the filter's report, the
// place in the file and what to do.
#include <functional>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "check/check_fixtures.h"
#include "check/checker.h"
#include "keys/secret_key_rings.h"
#include "openpgp/pbe_secret_key_decryptor.h"
#include "support/heap_watch.h"
#include "support/key_builder.h"

namespace mailunwrap {
namespace {

using namespace test;

// The checker's text about the ring at `path`, the path written RING.
std::string ringText(const std::string& path) {
    check::Findings f;
    f.ring = check::checkRing(path);
    return replaceAll(check::textReport(f), path, "RING");
}

Bytes fixture(const std::string& name) { return readFile(dataPath(name)); }

// A version 4 RSA secret key packet (tag 5 or 7) protected as given.
Bytes protectedKey(int index, const Protection& p, int tag = 5) {
    Bytes pub = publicKeyBody(4, 1, testRsaKey(index).publicMpis(), 0x5f000000u + static_cast<std::uint32_t>(index));
    return framedPacket(tag, secretKeyBody(pub, testRsaKey(index).secretMpis(), p));
}

std::string idOf(int index) {
    char buf[20];
    std::snprintf(buf, sizeof buf, "%016llX",
                  static_cast<unsigned long long>(v4KeyId(publicKeyBody(
                      4, 1, testRsaKey(index).publicMpis(), 0x5f000000u + static_cast<std::uint32_t>(index)))));
    return buf;
}

// The key ID of a version 3 RSA key: the low 64 bits of n.
std::string v3Id(int index) {
    char buf[20];
    std::snprintf(buf, sizeof buf, "%016llX",
                  static_cast<unsigned long long>(mpz_getlimbn(testRsaKey(index).n.get_mpz_t(), 0)));
    return buf;
}

// The 16-bit checksum of the secret MPIs of test key `index`, xor `flip`,
// in lower-case hexadecimal.
std::string v3Sum(int index, unsigned flip) {
    unsigned sum = 0;
    for (const BigInt& m : testRsaKey(index).secretMpis())
        for (std::uint8_t b : mpiOf(m)) sum += b;
    char buf[8];
    std::snprintf(buf, sizeof buf, "%x", (sum & 0xffff) ^ flip);
    return buf;
}

TEST(RingCheck, TableOfRings) {
    Protection none;
    Protection emptyPassphrase{254, 7, 3, 2, 0x60, "", false};
    Protection idea{254, 1, 3, 2, 0x60, "", false};
    Bytes stubPrimary = framedPacket(5, stubSecretKeyBody(publicKeyBody(4, 1, testRsaKey(0).publicMpis(), 0x5f000000)));
    // GnuPG's mark for a key on a smartcard: S2K 101 mode 2, then the card's serial number.
    Bytes card = publicKeyBody(4, 1, testRsaKey(1).publicMpis(), 0x5f000001);
    card.insert(card.end(), {254, 7, 101, 2, 'G', 'N', 'U', 2, 4, 0xd2, 0x76, 0x00, 0x01});

    const std::string rsa = "07CEBA3AE60442A6", rsaSub = "BF603DB1C5735FF7";
    const std::string rsaUid = "\"Rsa Test <rsa@example.org>\"";
    const std::string again = "Export your key again: mailunwrap-export-key --output RING KEYID.";
    SignatureSpec ecdh;
    ecdh.sigType = 0x10;
    ecdh.pkAlgo = 18;
    const Bytes unreadableCertification = signaturePacket(ecdh);
    struct Case {
        const char* name;
        std::function<std::string(const std::string& dir)> make;  // the ring's path
        std::string expected;
    };
    auto file = [](const Bytes& bytes) {
        return [bytes](const std::string& dir) {
            writeFile(dir + "/ring", bytes);
            return dir + "/ring";
        };
    };
    const Case cases[] = {
        {"good", file(fixture("gpg/rsa.sec")),
         "ring RING: 2 secret keys\n"
         "key " +
             rsa + " primary: RSA 2048; " + rsaUid +
             "; no passphrase; usable\n"
             "key " +
             rsaSub + " subkey of " + rsa + ": RSA 2048; " + rsaUid +
             "; no passphrase; usable\n"
             "ring usable: 2 of 2 keys can decrypt\n"},
        {"DSA with ElGamal", file(fixture("gpg/dsa-elg.sec")),
         "ring RING: 2 secret keys\n"
         "key DE35E2CEBE273409 primary: DSA 2048; \"Dsa Elg Test <dsa-elg@example.org>\"; no passphrase; not usable: DSA "
         "only signs (mail is encrypted to an ElGamal or RSA key)\n"
         "key 792DABE1C8CF295B subkey of DE35E2CEBE273409: ElGamal 2048; \"Dsa Elg Test <dsa-elg@example.org>\"; no "
         "passphrase; usable\n"
         "ring usable: 1 of 2 keys can decrypt\n"},
        {"protected", file(fixture("gpg/protected.sec")),
         "ring RING: 2 secret keys\n"
         "key 44B41FAAC9FC9A69 primary: RSA 2048; \"Protected Test <protected@example.org>\"; passphrase; not usable: "
         "locked by its passphrase (the filter unlocks with the empty passphrase only)\n"
         "key E6ABE9DCA5A8F550 subkey of 44B41FAAC9FC9A69: RSA 2048; \"Protected Test <protected@example.org>\"; "
         "passphrase; not usable: locked by its passphrase (the filter unlocks with the empty passphrase only)\n"
         "ring not usable: no key in it can decrypt\n"},
        {"empty passphrase and unsupported protection",
         file(joinBytes({protectedKey(0, emptyPassphrase), uidPacket("A <a@example.org>"), protectedKey(1, idea, 7)})),
         "ring RING: 2 secret keys\n"
         "key " +
             idOf(0) +
             " primary: RSA 1024; \"A <a@example.org>\"; empty passphrase; usable\n"
             "key " +
             idOf(1) + " subkey of " + idOf(0) +
             ": RSA 1024; \"A <a@example.org>\"; unsupported protection; not "
             "usable: protected in a way the filter cannot open (cannot recognise cipher)\n"
             "ring usable: 1 of 2 keys can decrypt\n"},
        // A key stored in the clear with a wrong check value: the filter
        // takes it all the same, the check calls it damaged.
        {"damaged, in the clear",
         [&](const std::string& dir) {
             Protection corrupt;
             corrupt.corruptCheck = true;
             const Bytes v3 = framedPacket(7, secretKeyBody(publicKeyBody(3, 1, testRsaKey(1).publicMpis()),
                                                            testRsaKey(1).secretMpis(), corrupt));
             writeFile(dir + "/ring", joinBytes({protectedKey(0, corrupt), uidPacket("A <a@example.org>"), v3}));
             return dir + "/ring";
         },
         "ring RING: 2 secret keys\n"
         "key " +
             idOf(0) +
             " primary: RSA 1024; \"A <a@example.org>\"; no passphrase; not usable: its secret part is damaged: it "
             "is stored without a passphrase and its check value does not match (checksum mismatch at 1 of 2); the "
             "filter would still try it\n"
             "key " +
             v3Id(1) + " subkey of " + idOf(0) +
             ": RSA 1024; \"A <a@example.org>\"; no passphrase; not usable: its secret part is damaged: it is stored "
             "without a passphrase and its check value does not match (checksum mismatch: passphrase wrong, expected " +
             v3Sum(1, 1) + " found " + v3Sum(1, 0) +
             "); the filter would still try it\n"
             "ring not usable: no key in it can decrypt\n"},
        // A stub primary key beside a subkey that decrypts is what a good
        // export leaves: not said as a fault. Alone, it is one.
        {"stub alone", file(stubPrimary),
         "ring RING: 1 secret key\n"
         "key " +
             idOf(0) +
             " primary: RSA 1024; no user ID; no secret part; not usable: a stub without its secret part "
             "(as gpg --export-secret-subkeys writes the primary key)\n"
             "ring not usable: no key in it can decrypt\n"},
        {"stub and smartcard", file(joinBytes({stubPrimary, framedPacket(7, card), protectedKey(2, none, 7)})),
         "ring RING: 3 secret keys\n"
         "key " +
             idOf(0) +
             " primary: RSA 1024; no user ID; no secret part (as intended: its subkey decrypts)\n"
             "key " +
             idOf(1) + " subkey of " + idOf(0) +
             ": RSA 1024; no user ID; on a smartcard; not usable: its secret "
             "is on a smartcard\n"
             "key " +
             idOf(2) + " subkey of " + idOf(0) +
             ": RSA 1024; no user ID; no passphrase; usable\n"
             "ring usable: 1 of 3 keys can decrypt\n"},
        {"ECC on known curves", file(fixture("keys/ecdsa_ecdh.gpg")),
         "ring RING: 2 secret keys\n"
         "key CAC0800CAA7E2074 primary: ECDSA prime256v1; \"Ec Test <ec@example.org>\"; no passphrase; not usable: "
         "ECDSA only signs\n"
         "key 86F923AD16F0F70B subkey of CAC0800CAA7E2074: ECDH brainpoolP256r1; \"Ec Test <ec@example.org>\"; no "
         "passphrase; usable\n"
         "ring usable: 1 of 2 keys can decrypt\n"},
        {"empty file", file({}), "ring RING: 0 secret keys\nring not usable: no key in it can decrypt\n"},
        {"missing", [](const std::string& dir) { return dir + "/none"; },
         "ring RING: cannot be loaded; the filter fails on every message with\n"
         "  mailunwrap::FileNotFoundFailure: RING (No such file or directory)\n"
         "what to do: There is no ring file. Export your key into it: mailunwrap-export-key --output RING KEYID.\n"
         "ring not usable\n"},
        {"FIFO",
         [](const std::string& dir) {
             ::mkfifo((dir + "/fifo").c_str(), 0600);
             return dir + "/fifo";
         },
         "ring RING: cannot be loaded; the filter fails on every message with\n"
         "  mailunwrap::FileNotFoundFailure: RING (Not a regular file)\n"
         "what to do: Put the exported key file itself there, not a FIFO, device or folder: mailunwrap-export-key "
         "--output RING KEYID.\n"
         "ring not usable\n"},
        {"cut short", file(fixture("keys/truncated.gpg")),
         "ring RING: cannot be loaded; the filter fails on every message with\n"
         "  mailunwrap::EndOfInputFailure: premature end of stream in PartialInputStream\n"
         "where: packet 1 of the file (secret key, tag 5, at offset 0), in the part of the file that belongs to key 1 "
         "(whose own packet cannot be read)\n"
         "what to do: The file is cut short. " +
             again +
             "\n"
             "ring not usable\n"},
        // A certification the filter cannot read: a new export leaves it out.
        {"unreadable certification", file(joinBytes({protectedKey(0, none), uidPacket("A"), unreadableCertification})),
         "ring RING: cannot be loaded; the filter fails on every message with\n"
         "  mailunwrap::IOFailure: unknown signature key algorithm: 18\n"
         "where: packet 3 of the file (signature, tag 2, at offset " +
             std::to_string(protectedKey(0, none).size() + uidPacket("A").size()) +
             "), in the part of the file "
             "that belongs to key 1 (" +
             idOf(0) +
             ")\n"
             "what to do: A signature in the file, most likely a certification of your key by someone else's, is "
             "of a kind the filter cannot read. " +
             again +
             " It leaves such certifications out (export-minimal).\n"
             "ring not usable\n"},
        {"user ID after the subkeys",
         file(joinBytes({protectedKey(0, none), uidPacket("A"), protectedKey(1, none, 7), uidPacket("B")})),
         "ring RING: cannot be loaded; the filter fails on every message with\n"
         "  mailunwrap::IOFailure: unknown object in stream: 13\n"
         "where: packet 4 of the file (user ID, tag 13, at offset " +
             std::to_string(protectedKey(0, none).size() + uidPacket("A").size() + protectedKey(1, none, 7).size()) +
             "), in the part of the file that belongs to key 1 (" + idOf(0) +
             ")\n"
             "what to do: The file is damaged or holds data the filter cannot read. " +
             again +
             "\n"
             "ring not usable\n"},
        {"EdDSA with a Curve25519 subkey", file(fixture("keys/ed25519.gpg")),
         "ring RING: 2 secret keys\n"
         "key DFD87434640AE6DF primary: EdDSA Ed25519Legacy; \"Ed Test <ed@example.org>\"; no passphrase; not usable: "
         "EdDSA only signs\n"
         "key FFB70A7D95646242 subkey of DFD87434640AE6DF: ECDH Curve25519Legacy; \"Ed Test <ed@example.org>\"; no "
         "passphrase; usable\n"
         "ring usable: 1 of 2 keys can decrypt\n"},
        {"ECDH on a curve without ECDH", file(fixture("modern/gpg-secp256k1.sec")),
         "ring RING: 2 secret keys\n"
         "key CE438367B6C6BE8B primary: ECDSA secp256k1; \"Secp256k1 Test <secp256k1@example.org>\"; no passphrase; "
         "not usable: ECDSA only signs\n"
         "key 2CD7A5A628206EFC subkey of CE438367B6C6BE8B: ECDH secp256k1; \"Secp256k1 Test "
         "<secp256k1@example.org>\"; no passphrase; not usable: ECDH on a curve the filter has no ECDH for\n"
         "ring not usable: no key in it can decrypt\n"},
        {"version 6 Ed448 with X448", file(fixture("modern/ojs-v6-x448.sec")),
         "ring RING: 2 secret keys\n"
         "key 42958B8C6EECA507 primary: Ed448; \"V6 X448 Test <v6-x448@example.org>\"; no passphrase; not usable: "
         "Ed448 only signs\n"
         "key D87139A3C2D5C7A9 subkey of 42958B8C6EECA507: X448 Curve448; \"V6 X448 Test "
         "<v6-x448@example.org>\"; no passphrase; usable\n"
         "ring usable: 1 of 2 keys can decrypt\n"},
        {"public keys after a secret key", file(joinBytes({fixture("gpg/rsa.sec"), fixture("gpg/rsa.pub")})),
         "ring RING: cannot be loaded; the filter fails on every message with\n"
         "  mailunwrap::OpenPgpFailure: PGPPublicKeyRing found where PGPSecretKeyRing expected\n"
         "where: packet 6 of the file (public key, tag 6, at offset " +
             std::to_string(fixture("gpg/rsa.sec").size()) + "), in the part of the file that belongs to key 1 (" +
             rsa +
             ")\n"
             "what to do: The file holds public keys (as gpg --export writes them), not secret keys. " +
             again +
             "\n"
             "ring not usable\n"},
        {"armored", file(fixture("keys/rsa_armored.asc")),
         "ring RING: cannot be loaded; the filter fails on every message with\n"
         "  mailunwrap::IOFailure: invalid header encountered\n"
         "where: offset 0, where no packet header can be read, before the first secret key\n"
         "what to do: The file is ASCII-armored; the filter reads binary keys only. Convert it (gpg --dearmor < FILE > "
         "FILE.gpg, then put FILE.gpg in its place) or export without --armor: mailunwrap-export-key --output RING "
         "KEYID.\n"
         "ring not usable\n"},
    };
    for (const Case& c : cases) {
        TempDir dir;
        EXPECT_EQ(ringText(c.make(dir.path())), c.expected) << c.name;
    }
}

// A ring that does not load is read again whole to find where it fails:
// into secret memory, as the loader reads it, so that the unprotected key
// before the damage is in no ordinary heap block freed while checking.
TEST(RingCheck, FailingRingIsReadIntoSecretMemory) {
    TempDir dir;
    const Bytes good = fixture("gpg/rsa.sec");
    writeFile(dir.path() + "/good", good);
    writeFile(dir.path() + "/ring", joinBytes({good, Bytes{0x00, 0x00}}));  // no packet header at the end
    auto unlocker = BcPBESecretKeyDecryptorBuilder(BcPGPDigestCalculatorProvider()).build("");
    auto priv = loadSecretKeyRings(dir.path() + "/good")
                    .getKeyRings()
                    .at(0)
                    ->getSecretKeys()
                    .back()
                    .extractPrivateKey(unlocker);
    ASSERT_TRUE(priv.has_value());
    test::HeapWatch watch(priv->d);
    {
        const check::RingFacts facts = check::checkRing(dir.path() + "/ring");
        ASSERT_TRUE(facts.site.has_value());
        EXPECT_NE(facts.site->words.find("offset " + std::to_string(good.size())), std::string::npos)
            << facts.site->words;
    }
    EXPECT_TRUE(watch.searchedAny());
    EXPECT_FALSE(watch.seenInHeap());
}

// User IDs come from the key's owner, but a terminal must not act on them.
TEST(RingCheck, UserIdsArePrintedSafely) {
    TempDir dir;
    writeFile(dir.path() + "/ring",
              joinBytes({protectedKey(0, {}), uidPacket("A \x1b[2J \\ caf\xc3\xa9 \xc2\x9b x \xff")}));
    std::string text = ringText(dir.path() + "/ring");
    EXPECT_NE(text.find("\"A \\x1B[2J \\\\ caf\xc3\xa9 \\xC2\\x9B x \\xFF\""), std::string::npos) << text;
}

}  // namespace
}  // namespace mailunwrap
