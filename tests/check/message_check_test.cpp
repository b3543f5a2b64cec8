// The checker's account of messages, and its agreement with the filter: for
// every ring and message of the table, the lines it prints and, run as
// programs on the same home, the checker's verdict and the filter's outcome
// (decrypted, silent exit 1, or the same report).
#include <functional>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "check/check_fixtures.h"
#include "check/checker.h"
#include "support/gpg.h"
#include "support/key_builder.h"
#include "support/pgp_mime_builder.h"
#include "support/run_tool.h"

namespace mailunwrap {
namespace {

using namespace test;

struct Case {
    const char* name;
    Bytes ring;
    std::string message;
    std::string expected;   // the checker's lines from "message " on; the message is MSG, the home HOME
    bool fifoRing = false;  // a FIFO in the ring's place instead of `ring`
};

// The message section of the checker's text for `c`, run in-process.
std::string messageText(const Case& c, const std::string& home) {
    std::string ringPath = home + "/.gnupg/secring.gpg";
    check::Findings f;
    f.ring = check::checkRing(ringPath);
    MemoryInputStream in(c.message);
    f.messageName = "MSG";
    f.message = check::checkMessage(f.ring, in);
    std::string text = check::textReport(f);
    std::size_t at = text.find("\nmessage ");
    return replaceAll(at == std::string::npos ? text : text.substr(at + 1), home, "HOME");
}

// What the filter does, in the checker's words: "decrypts", "rejected" or
// "failure" and the report.
std::string filterOutcome(const std::string& home, const std::string& message) {
    ToolResult r = runTool(home, message);
    if (r.status == 0) return "decrypts";
    if (r.status == 1 && r.err.empty()) return "rejected";
    return "failure\n" + r.err;
}

// The same from the checker's text: the outcome line, and the report under
// it without its indent.
std::string checkerOutcome(const std::string& text) {
    std::size_t at = text.find("\noutcome: ");
    if (at == std::string::npos) return "no outcome in:\n" + text;
    std::string rest = text.substr(at + 10);
    if (rest.starts_with("decrypts (exit 0)")) return "decrypts";
    if (rest.starts_with("rejected (exit 1, no report)")) return "rejected";
    if (!rest.starts_with("failure (exit 1) with the report\n")) return "unknown: " + rest;
    std::string report;
    std::size_t pos = rest.find('\n') + 1;
    while (pos < rest.size() && rest.compare(pos, 2, "  ") == 0) {
        std::size_t end = rest.find('\n', pos);
        report += rest.substr(pos + 2, end - pos - 2) + "\n";
        pos = end + 1;
    }
    return "failure\n" + report;
}

void makeHome(const Case& c, const std::string& home) {
    tidyHome(home, c.ring);
    if (c.fifoRing) {
        std::string ring = home + "/.gnupg/secring.gpg";
        ::unlink(ring.c_str());
        ::mkfifo(ring.c_str(), 0600);
    }
}

// Runs every case three ways: the in-process text, the filter binary and
// the checker binary, all on one home.
void runCases(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
        TempDir dir;
        std::string home = dir.path() + "/home";
        makeHome(c, home);
        EXPECT_EQ(messageText(c, home), c.expected) << c.name;

        std::string msgPath = dir.path() + "/message.eml";
        writeFile(msgPath, c.message);
        ToolRun run;
        run.home = home;
        run.args = {msgPath};
        run.binary = MU_CHECK_BINARY_PATH;
        ToolResult checker = runTool(run);
        std::string filter = filterOutcome(home, c.message);
        EXPECT_EQ(checkerOutcome(checker.out), filter) << c.name << "\n" << checker.out << checker.err;
        EXPECT_EQ(checker.status, filter == "decrypts" ? 0 : 1) << c.name;
    }
}

Bytes fixture(const std::string& name) { return readFile(dataPath(name)); }

const std::string kPlain =
    "From: a@example.org\r\nTo: b@example.org\r\nSubject: hello\r\n"
    "Content-Type: text/plain; charset=us-ascii\r\n\r\nHello there.\r\n";

// A message to builder key 0 with the given inner packets and options.
std::string toBuilderKey(const Bytes& inner, const EncryptOptions& o = {}) {
    return pgpMimeMessage(encryptToKey(rsaKey(0), inner, o));
}

TEST(MessageCheck, TableOfMessages) {
    const std::string rsaSub = "BF603DB1C5735FF7";
    const std::string kept = "kept for your mail reader to verify (the filter does not check it)\n";
    const std::string wrapped = "; your mail reader verifies the signatures, the filter does not)\n";
    const std::string mimeAdvice =
        "what to do: The message's MIME structure is malformed (its Content-Type or its multipart body). The recipes "
        "deliver it unchanged; nothing to fix on your side.\n";
    const std::string payloadAdvice =
        "what to do: The message's encrypted payload is damaged (its transfer encoding, its ASCII armor or its "
        "OpenPGP packets). The recipes deliver it unchanged; nothing to fix on your side.\n";
    // Armor cut off inside a group of four, within the session-key packet.
    std::string cutArmor = readFileString(dataPath("gpg/msg-plain-ascii.asc"));
    cutArmor = cutArmor.substr(0, cutArmor.find("\n\n") + 2 + 7);
    EncryptOptions tampered;
    tampered.data.tamperMdc = true;
    Bytes builderStub = joinBytes({framedPacket(5, stubSecretKeyBody(rsaKey(0).publicBody())), uidPacket("Stub")});
    const std::string builderId = [] {
        char b[20];
        std::snprintf(b, sizeof b, "%016llX", static_cast<unsigned long long>(rsaKey(0).keyId()));
        return std::string(b);
    }();
    // Signatures over an entity with LF line ends, as a sender may sign it.
    auto spec = [](int type, int algorithm, int hash, int version = 4) {
        SignatureSpec s;
        s.sigType = type;
        s.pkAlgo = algorithm;
        s.hashAlgo = hash;
        s.version = version;
        s.valueLength = 32;
        return signaturePacket(s);
    };
    const Bytes binary = spec(0x00, 1, 8), edText = spec(0x01, 27, 10), other = spec(0x13, 22, 8);
    const Bytes future = spec(0x00, 29, 8), v5 = spec(0x00, 1, 8, 5);
    auto signedLf = [](bool emptyLine, std::vector<Bytes> signatures) {
        Bytes inner = joinBytes({onePassSignaturePacket(0x00, 8, 1, 0x0102030405060708ULL),
                                 literalPacket(emptyLine ? "Content-Type: text/plain\n\nHello.\n"
                                                         : "Content-Type: text/plain\nSubject: hello\n",
                                               't')});
        for (const Bytes& s : signatures) inner = joinBytes({inner, s});
        return inner;
    };
    const std::string unreadable =
        " The filter cannot read such a signature, so it fails on the whole message and the recipes deliver it "
        "still encrypted; read it in a mail reader that decrypts (gpg -d on the payload shows the text and the "
        "signature), and ask the sender to sign with an older key, or not to sign inside the encryption.\n";

    std::vector<Case> cases = {
        {"for me", fixture("gpg/rsa.sec"), messageAround("gpg/msg-plain-ascii.asc"),
         "message MSG: PGP/MIME encrypted, 1 recipient entry\n"
         "recipient " +
             rsaSub + " (RSA): opened by your key " + rsaSub +
             "\n"
             "outcome: decrypts (exit 0) to text/plain, not signed\n"},
        {"signed twice", fixture("gpg/both.sec"), messageAround("gpg/msg-signed-two.asc"),
         "message MSG: PGP/MIME encrypted, 1 recipient entry\n"
         "recipient " +
             rsaSub + " (RSA): opened by your key " + rsaSub +
             "\n"
             "signature RSA, binary (0x00), SHA-256, by 07CEBA3AE60442A6: " +
             kept + "signature DSA, binary (0x00), SHA-256, by DE35E2CEBE273409: " + kept +
             "outcome: decrypts (exit 0) to text/plain, wrapped in multipart/signed (pgp-sha256, pgp-sha256" + wrapped},
        {"signatures kept and dropped", keyRing(rsaKey(0)), toBuilderKey(signedLf(true, {binary, edText, other})),
         "message MSG: PGP/MIME encrypted, 1 recipient entry\n"
         "recipient " +
             builderId + " (RSA): opened by your key " + builderId +
             "\n"
             "signature RSA, binary (0x00), SHA-256, by 0102030405060708: dropped: a binary signature covers the "
             "decrypted data byte for byte, and the first part as written differs from it (the sender signed LF "
             "line ends, or header lines that the rebuild writes anew), so a mail reader would show it as BAD\n"
             "signature Ed25519, text (0x01), SHA-512, by 0102030405060708: " +
             kept +
             "signature EdDSA, type 0x13, SHA-256, by 0102030405060708: dropped: a signature of type 0x13, which "
             "signs no document\n"
             "outcome: decrypts (exit 0) to text/plain, wrapped in multipart/signed (pgp-sha512" +
             wrapped},
        {"every signature dropped", keyRing(rsaKey(0)), toBuilderKey(signedLf(false, {edText})),
         "message MSG: PGP/MIME encrypted, 1 recipient entry\n"
         "recipient " +
             builderId + " (RSA): opened by your key " + builderId +
             "\n"
             "signature Ed25519, text (0x01), SHA-512, by 0102030405060708: dropped: even with line ends made CR LF, "
             "the first part as written differs from what was signed (a header block without an empty line after "
             "it, or with lines ended by a lone CR, which the rebuild writes anew), so a mail reader would show it "
             "as BAD\n"
             "outcome: decrypts (exit 0) to text/plain, unsigned: no signature would still verify over it (see "
             "above)\n"},
        {"a signature the filter cannot read", keyRing(rsaKey(0)), toBuilderKey(signedLf(true, {binary, future})),
         "message MSG: PGP/MIME encrypted, 1 recipient entry\n"
         "recipient " +
             builderId + " (RSA): opened by your key " + builderId +
             "\n"
             "outcome: failure (exit 1) with the report\n"
             "  mailunwrap::IOFailure: unknown signature key algorithm: 29\n"
             "what to do: The sender signed with a key of public key algorithm 29." +
             unreadable},
        {"a version 5 signature", keyRing(rsaKey(0)), toBuilderKey(signedLf(true, {v5})),
         "message MSG: PGP/MIME encrypted, 1 recipient entry\n"
         "recipient " +
             builderId + " (RSA): opened by your key " + builderId +
             "\n"
             "outcome: failure (exit 1) with the report\n"
             "  mailunwrap::RuntimeFailure: unsupported version: 5\n"
             "what to do: The sender signed with a version 5 signature (LibrePGP, as GnuPG 2.3 and later make with a "
             "version 5 key)." +
             unreadable},
        {"not for me", fixture("gpg/other.sec"), messageAround("gpg/msg-plain-ascii.asc"),
         "message MSG: PGP/MIME encrypted, 1 recipient entry\n"
         "recipient " +
             rsaSub +
             " (RSA): not a key of this ring\n"
             "outcome: rejected (exit 1, no report): not for you: its one named recipient is not a key of this ring\n"},
        {"three recipients, the last mine", fixture("gpg/dsa-elg.sec"), messageAround("objects/three-recipients.asc"),
         "message MSG: PGP/MIME encrypted, 3 recipient entries\n"
         "recipient 8CCCC4B905B68C6A (RSA): not a key of this ring\n"
         "recipient " +
             rsaSub +
             " (RSA): not a key of this ring\n"
             "recipient 792DABE1C8CF295B (ElGamal): opened by your key 792DABE1C8CF295B\n"
             "outcome: decrypts (exit 0) to text/plain, not signed\n"},
        {"hidden recipient, opened", fixture("gpg/both.sec"), messageAround("gpg/msg-hidden.asc"),
         "message MSG: PGP/MIME encrypted, 1 recipient entry\n"
         "recipient hidden (ElGamal): opened by your key 792DABE1C8CF295B\n"
         "outcome: decrypts (exit 0) to text/plain, not signed\n"},
        {"hidden recipient, not mine", fixture("gpg/rsa.sec"), messageAround("gpg/msg-hidden.asc"),
         "message MSG: PGP/MIME encrypted, 1 recipient entry\n"
         "recipient hidden (ElGamal): no key of this ring opens it (every key was tried)\n"
         "outcome: rejected (exit 1, no report): not for you: no key of this ring opens its hidden recipient entry\n"},
        {"hidden recipient beside a named one", fixture("gpg/rsa.sec"), messageAround("objects/hidden-first.asc"),
         "message MSG: PGP/MIME encrypted, 2 recipient entries\n"
         "recipient hidden (RSA): not tried: an entry that names a key of this ring decides\n"
         "recipient " +
             rsaSub + " (RSA): opened by your key " + rsaSub +
             "\n"
             "outcome: decrypts (exit 0) to text/plain, not signed\n"},
        {"hidden recipients, none mine", fixture("gpg/other.sec"), messageAround("objects/throw-keyids.asc"),
         "message MSG: PGP/MIME encrypted, 2 recipient entries\n"
         "recipient hidden (RSA): no key of this ring opens it (every key was tried)\n"
         "recipient hidden (ElGamal): no key of this ring opens it (every key was tried)\n"
         "outcome: rejected (exit 1, no report): not for you: no key of this ring opens its hidden recipient entries\n"},
        {"password entry first", fixture("gpg/other.sec"), messageAround("objects/password-and-key.asc"),
         "message MSG: PGP/MIME encrypted, 2 recipient entries\n"
         "recipient " +
             rsaSub +
             " (RSA): not a key of this ring\n"
             "recipient password entry (AES-256): a password entry: the filter cannot decrypt with a password, and meeting "
             "it first ends the run with a report\n"
             "outcome: failure (exit 1) with the report\n"
             "  mailunwrap::TypeMismatchFailure: password-encrypted session key found where a public-key encrypted one "
             "was expected\n"
             "what to do: A password entry stands before any entry for your keys; the filter cannot decrypt with a "
             "password.\n"},
        {"password entry after mine", fixture("gpg/rsa.sec"), messageAround("objects/password-and-key.asc"),
         "message MSG: PGP/MIME encrypted, 2 recipient entries\n"
         "recipient " +
             rsaSub + " (RSA): opened by your key " + rsaSub +
             "\n"
             "recipient password entry (AES-256): a password entry, not reached\n"
             "outcome: decrypts (exit 0) to text/plain, not signed\n"},
        {"plain", fixture("gpg/rsa.sec"), kPlain,
         "message MSG: not PGP/MIME encrypted: its type is text/plain, not multipart/encrypted\n"
         "outcome: rejected (exit 1, no report): not PGP/MIME encrypted: its type is text/plain, not "
         "multipart/encrypted\n"},
        {"S/MIME", fixture("gpg/rsa.sec"),
         "Content-Type: multipart/encrypted; protocol=\"application/pkcs7-mime\"; boundary=b\r\n\r\n--b--\r\n",
         "message MSG: not PGP/MIME encrypted: its protocol parameter is missing or is not application/pgp-encrypted "
         "(S/MIME, perhaps)\n"
         "outcome: rejected (exit 1, no report): not PGP/MIME encrypted: its protocol parameter is missing or is not "
         "application/pgp-encrypted (S/MIME, perhaps)\n"},
        {"no encrypted data in the payload", fixture("gpg/rsa.sec"),
         pgpMimeMessage(armor(joinBytes({markerPacket(), literalPacket("hello")}))),
         "message MSG: PGP/MIME encrypted, but its payload holds no recipient entries\n"
         "outcome: rejected (exit 1, no report): the payload holds no recipient entries: neither of its first two "
         "OpenPGP objects is one (it is not an encrypted message)\n"},
        {"damaged MIME", fixture("gpg/rsa.sec"),
         "Content-Type: multipart/encrypted; protocol=\"application/pgp-encrypted\"; boundary=b\r\n\r\nnothing\r\n",
         "message MSG: cannot be read as MIME\n"
         "outcome: failure (exit 1) with the report\n"
         "  mailunwrap::MimeFailure: Missing start boundary\n" +
             mimeAdvice},
        {"damaged armor", fixture("gpg/rsa.sec"), pgpMimeMessage(cutArmor),
         "message MSG: PGP/MIME encrypted, but its payload holds no recipient entries\n"
         "outcome: failure (exit 1) with the report\n"
         "  mailunwrap::IOFailure: invalid armor character\n" +
             payloadAdvice},
        {"altered in transit", keyRing(rsaKey(0)), toBuilderKey(literalPacket("hello"), tampered),
         "message MSG: PGP/MIME encrypted, 1 recipient entry\n"
         "recipient " +
             builderId + " (RSA): opened by your key " + builderId +
             "\n"
             "outcome: failure (exit 1) with the report\n"
             "  mailunwrap::OpenPgpFailure: integrity check failed: modification detection code does not match the "
             "data\n"
             "what to do: The message was altered after it was encrypted (its modification detection code does not "
             "match); it is not delivered decrypted.\n"},
        {"without integrity protection", fixture("gpg/rsa.sec"), messageAround("gpg/msg-nomdc.asc"),
         "message MSG: PGP/MIME encrypted, 1 recipient entry\n"
         "recipient " +
             rsaSub + " (RSA): your key " + rsaSub +
             ": the first entry for a key of this ring, so it decides\n"
             "outcome: failure (exit 1) with the report\n"
             "  mailunwrap::OpenPgpFailure: encrypted data without integrity protection refused\n"
             "what to do: The message is encrypted without integrity protection (by an old program, or by someone "
             "who took the protection off on the way, as in the EFAIL attacks, so as to change what it says "
             "unseen). The filter does not decrypt such data; the recipes deliver the original, which your mail "
             "reader can still open, with its own warning.\n"},
        {"my key locked by a passphrase", fixture("gpg/protected.sec"), messageAround("gpg/msg-protected.asc"),
         "message MSG: PGP/MIME encrypted, 1 recipient entry\n"
         "recipient E6ABE9DCA5A8F550 (RSA): your key E6ABE9DCA5A8F550: the first entry for a key of this ring, so it "
         "decides\n"
         "outcome: failure (exit 1) with the report\n"
         "  mailunwrap::OpenPgpFailure: checksum mismatch at 0 of 20\n"
         "what to do: Your key E6ABE9DCA5A8F550, which this message is for, is locked by a passphrase; the filter "
         "unlocks with the empty passphrase only. Export it without its passphrase: mailunwrap-export-key KEYID.\n"},
        {"only a stub of my key", builderStub, toBuilderKey(literalPacket("hello")),
         "message MSG: PGP/MIME encrypted, 1 recipient entry\n"
         "recipient " +
             builderId + " (RSA): your key " + builderId +
             ": the first entry for a key of this ring, so it "
             "decides\n"
             "outcome: failure (exit 1) with the report\n"
             "  mailunwrap::NullReferenceFailure\n"
             "what to do: The ring holds only a stub of key " +
             builderId +
             ", without its secret part: export the key "
             "from where its secret is (not a stub, not a smartcard).\n"},
        {"ring that does not load", fixture("keys/truncated.gpg"), messageAround("gpg/msg-plain-ascii.asc"),
         "message MSG: PGP/MIME encrypted, 1 recipient entry\n"
         "recipient " +
             rsaSub +
             " (RSA): not looked up: the ring did not load\n"
             "outcome: failure (exit 1) with the report\n"
             "  mailunwrap::EndOfInputFailure: premature end of stream in PartialInputStream\n"
             "what to do: The ring cannot be loaded (see above), so the filter fails on every message.\n"},
        {"FIFO in the ring's place",
         {},
         messageAround("gpg/msg-plain-ascii.asc"),
         "message MSG: PGP/MIME encrypted, 1 recipient entry\n"
         "recipient " +
             rsaSub +
             " (RSA): not looked up: the ring did not load\n"
             "outcome: failure (exit 1) with the report\n"
             "  mailunwrap::FileNotFoundFailure: HOME/.gnupg/secring.gpg (Not a regular file)\n"
             "what to do: The ring cannot be loaded (see above), so the filter fails on every message.\n",
         true},
    };
    runCases(cases);
}

// Messages to an ECDH key, made by gpg: the filter cannot use the key, in
// the ring or not.
TEST(MessageCheck, EllipticCurveRecipientAgrees) {
    MU_REQUIRE_GPG();
    Gpg gpg;
    ASSERT_TRUE(gpg.importKeyFile(dataPath("keys/ecdsa_ecdh.gpg")).ok());
    GpgResult enc = gpg.run({"--armor", "--encrypt", "-r", "ec@example.org"}, "Content-Type: text/plain\r\n\r\nhi\r\n");
    ASSERT_TRUE(enc.ok()) << enc.err;
    const std::string separateRsaKey =
        "The filter decrypts with RSA and ElGamal keys only, and a ring that holds an EdDSA or Curve25519 key cannot "
        "be read at all, so mail must go to a separate RSA key: make one with gpg --quick-gen-key 'NAME <ADDRESS>' "
        "rsa3072 sign,cert never, give it an encryption subkey with gpg --quick-add-key FINGERPRINT rsa3072 encr, "
        "publish it (gpg --armor --export FINGERPRINT to your correspondents, or gpg --send-keys FINGERPRINT) and "
        "export it with mailunwrap-export-key FINGERPRINT.\n";
    runCases({{"ECDH", fixture("keys/ecdsa_ecdh.gpg"), pgpMimeMessage(enc.out),
               "message MSG: PGP/MIME encrypted, 1 recipient entry\n"
               "recipient 86F923AD16F0F70B (ECDH): your key 86F923AD16F0F70B: the first entry for a key of this "
               "ring, so it decides\n"
               "outcome: failure (exit 1) with the report\n"
               "  mailunwrap::OpenPgpFailure: unknown asymmetric algorithm: 18\n"
               "what to do: This message is encrypted to an elliptic-curve key (86F923AD16F0F70B), which the filter "
               "cannot decrypt with. " +
                   separateRsaKey},
              // The usual case: the ECC key is the user's, but only an RSA
              // key could go into the ring.
              {"ECDH, not in the ring", fixture("gpg/rsa.sec"), pgpMimeMessage(enc.out),
               "message MSG: PGP/MIME encrypted, 1 recipient entry\n"
               "recipient 86F923AD16F0F70B (ECDH): an elliptic-curve key, not a key of this ring: the filter reads "
               "only RSA and ElGamal keys, so mail to it cannot be decrypted here, even when it is yours\n"
               "outcome: rejected (exit 1, no report): not for you: its one named recipient is not a key of this "
               "ring. It is encrypted to an elliptic-curve key: if that key is yours, mail to it cannot be decrypted "
               "here, whatever the ring holds. " +
                   separateRsaKey}});
}

}  // namespace
}  // namespace mailunwrap
