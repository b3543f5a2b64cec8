// Whole runs of the built binary on PGP/MIME messages whose payload real gpg
// made: exit status, silence, and an output that an independent MIME parser
// reads back as the decrypted entity.
#include <gtest/gtest.h>

#include "support/ec_keys.h"
#include "support/files.h"
#include "support/gpg.h"
#include "support/key_builder.h"
#include "support/packet_builder.h"
#include "support/pgp_mime_builder.h"
#include "support/run_tool.h"
#include "support/test_armor.h"

namespace mailunwrap::test {
namespace {

std::string gpgData(const std::string& name) { return readFileString(dataPath("gpg/" + name)); }

class Decrypt : public ::testing::Test {
protected:
    TempDir dir;
    std::string home(const std::string& ring) {
        auto bytes = readFile(dataPath("gpg/" + ring));
        return makeHome(dir.path() + "/" + ring + ".home", std::vector<unsigned char>(bytes.begin(), bytes.end()));
    }
    // Runs python's email parser over the output; "ok" when it reads back
    // the entity.
    std::string compare(const std::string& output, const std::string& entity, bool signedOutput) {
        writeFile(dir.path() + "/out.eml", output);
        std::string cmd = "python3 " MU_SOURCE_DIR "/tests/e2e/compare_entity.py '" + dir.path() + "/out.eml' '" +
                          dataPath("gpg/" + entity) + "'" + (signedOutput ? " signed" : "") + " 2>&1";
        return shellOutput(cmd).out;
    }
};

struct Case {
    const char* message;
    const char* entity;
    bool signedOutput;
};

TEST_F(Decrypt, GpgMessagesComeOutAsTheirEntity) {
    const Case cases[] = {
        {"msg-plain-ascii.asc", "plain-ascii.txt", false},
        {"msg-utf8.asc", "utf8.txt", false},
        {"msg-nocharset-8bit.asc", "nocharset-8bit.txt", false},
        {"msg-longline.asc", "longline.txt", false},
        {"msg-mixed.asc", "mixed.txt", false},
        {"msg-base64-body.asc", "base64-body.txt", false},
        {"msg-signed-sha256.asc", "mixed.txt", true},
        {"msg-signed-two.asc", "plain-ascii.txt", true},
    };
    std::string h = home("rsa.sec");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        ToolResult r = runTool(h, pgpMimeMessage(gpgData(c.message)));
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(compare(r.out, c.entity, c.signedOutput), "ok\n");
    }
}

TEST_F(Decrypt, HeaderFieldsKeptInOrderAroundTheNewContentFields) {
    PgpMimeOptions o;
    o.extraHeaders = {{"X-Spam-Score", "0.1"}, {"Content-Description", "encrypted"}};
    ToolResult r = runTool(home("rsa.sec"), pgpMimeMessage(gpgData("msg-plain-ascii.asc"), o));
    ASSERT_EQ(r.status, 0);
    std::string headers = r.out.substr(0, r.out.find("\r\n\r\n") + 2);
    EXPECT_EQ(headers,
              "From: Sender <sender@example.org>\r\n"
              "To: Rsa Test <rsa@example.org>\r\n"
              "Subject: Encrypted test message\r\n"
              "Date: Wed, 01 Jan 2020 12:00:00 +0000\r\n"
              "Message-ID: <fixture.1@example.org>\r\n"
              "MIME-Version: 1.0\r\n"
              "Content-Type: text/plain; charset=us-ascii\r\n"
              "X-Spam-Score: 0.1\r\n"
              "Content-Transfer-Encoding: 7bit\r\n");
}

TEST_F(Decrypt, SignedOutputHasTheFoldedContentTypeAndBoundary) {
    ToolResult r = runTool(home("rsa.sec"), pgpMimeMessage(gpgData("msg-signed-sha512.asc")));
    ASSERT_EQ(r.status, 0);
    const std::string head =
        "\r\nContent-Type: multipart/signed; protocol=\"application/pgp-signature\"; micalg=\"pgp-sha512\"; \r\n"
        "\tboundary=\"----=_Part_0_";
    std::size_t at = r.out.find(head);
    ASSERT_NE(at, std::string::npos) << r.out.substr(0, 600);
    at += head.size() - 13;  // the boundary starts at "----=_Part_0_"
    std::size_t end = r.out.find('"', at);
    const std::string boundary = r.out.substr(at, end - at);
    // "----=_Part_0_", an integer (possibly negative), ".", the time in ms.
    std::size_t dot = boundary.find('.');
    ASSERT_NE(dot, std::string::npos);
    std::string number = boundary.substr(13, dot - 13), millis = boundary.substr(dot + 1);
    if (!number.empty() && number[0] == '-') number.erase(0, 1);
    EXPECT_FALSE(number.empty());
    EXPECT_EQ(number.find_first_not_of("0123456789"), std::string::npos) << boundary;
    EXPECT_FALSE(millis.empty());
    EXPECT_EQ(millis.find_first_not_of("0123456789"), std::string::npos) << boundary;
    EXPECT_EQ(r.out.substr(end, 7 + boundary.size()), "\"\r\n\r\n--" + boundary);
}

TEST_F(Decrypt, WriteErrorOnStandardOutputIsReported) {
    ToolRun run;
    run.home = home("rsa.sec");
    run.input = pgpMimeMessage(gpgData("msg-plain-ascii.asc"));
    run.stdoutPath = "/dev/full";
    ToolResult r = runTool(run);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "mailunwrap::IOFailure: No space left on device\n");
}

// Encrypted data without integrity protection is refused, whoever wrote
// it: gpg and gpg1 as told to, and the forms the builder makes. The filter
// exits 1 with the one report and writes nothing; through the wrapper the
// original is delivered unchanged, for the mail reader to open with its
// own warning.
TEST_F(Decrypt, DataWithoutIntegrityProtectionIsRefusedAndTheOriginalDelivered) {
    const BuilderKey& key = rsaKey(0);
    const std::string builderHome = makeHome(dir.path() + "/builder.home", keyRing(key));
    const Bytes sk = randomSessionKey(9);
    const Bytes literal = literalPacket(gpgData("plain-ascii.txt"));
    auto built = [&](std::uint64_t keyId, const Bytes& block, const Bytes& dataPacket) {
        return armor(joinBytes({pkeskPacket(key, keyId, block), dataPacket}));
    };
    const struct Row {
        std::string name, home, payload;
    } rows[] = {
        {"tag 9, CAST5 (gpg --rfc2440 --disable-mdc)", home("rsa.sec"), gpgData("msg-nomdc.asc")},
        {"tag 9, TripleDES", home("rsa.sec"), gpgData("msg-nomdc-3des.asc")},
        {"tag 9, AES-128", home("rsa.sec"), gpgData("msg-nomdc-aes.asc")},
        {"gpg --rfc2440", home("rsa.sec"), gpgData("msg-rfc2440.asc")},
        {"gpg1 --disable-mdc", home("rsa.sec"), gpgData("msg-gpg1-nomdc.asc")},
        {"tag 9, hidden recipient", builderHome,
         built(0, sessionBlock(9, sk), encryptedDataPacket(false, 9, sk, literal))},
        {"a tag 0 body", builderHome, built(key.keyId(), sessionBlock(9, sk), framedPacket(0, literal))},
        {"a tag 8 body", builderHome, built(key.keyId(), sessionBlock(9, sk), compressedPacket(1, literal))},
        {"a tag 11 body", builderHome, built(key.keyId(), sessionBlock(9, sk), literal)},
        {"session algorithm 0", builderHome,
         built(key.keyId(), sessionBlock(0, sk), encryptedDataPacket(true, 0, sk, literal))},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string message = pgpMimeMessage(row.payload);
        ToolResult r = runTool(row.home, message);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "mailunwrap::OpenPgpFailure: encrypted data without integrity protection refused\n");

        ToolRun wrapped;
        wrapped.binary = MU_WRAPPER_BINARY_PATH;
        wrapped.home = row.home;
        wrapped.input = message;
        wrapped.env = {"MAILUNWRAP=" MU_BINARY_PATH, "MAILUNWRAP_SYSLOG_SOCKET=" + dir.path() + "/no-syslog",
                       "TMPDIR=" + dir.path()};
        ToolResult w = runTool(wrapped);
        EXPECT_EQ(w.status, 0);
        EXPECT_EQ(w.err, "");
        EXPECT_TRUE(w.out == message) << "the original is delivered unchanged";
    }
}

// A payload that starts with a public key packet is read as far as the
// object reader needs, its EC point (here off its curve) never decoded: the
// message decrypts and libcrypto is never loaded. It is loaded for a ring
// that holds EC keys, whose points are checked as the ring loads.
TEST_F(Decrypt, KeyPacketsInAMessageLoadNoLibcrypto) {
    const EcTestKey ec = ecTestKey("prime256v1");
    const BuilderKey& key = rsaKey(0);
    const std::string payload =
        armor(joinBytes({framedPacket(6, ecPublicKeyBody(19, oidContents(ec.oid), ec.point + 1)),
                         encryptToKeyBinary(key, literalPacket(gpgData("plain-ascii.txt")))}));
    auto libcryptoLoaded = [](const ToolResult& r) { return r.err.find("libcrypto.so") != std::string::npos; };
    ToolRun run;
    run.home = makeHome(dir.path() + "/builder.home", keyRing(key));
    run.input = pgpMimeMessage(payload);
    run.env = {"LD_DEBUG=libs"};
    ToolResult r = runTool(run);
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("Hello from the test suite."), std::string::npos) << r.out;
    EXPECT_FALSE(libcryptoLoaded(r)) << r.err;

    run.home = makeHome(dir.path() + "/ec.home", readFile(dataPath("keys/ecdsa_ecdh.gpg")));
    EXPECT_TRUE(libcryptoLoaded(runTool(run)));
}

// ElGamal from both gpg generations: the stored message gpg made, and one
// gpg1 makes now for the same DSA/ElGamal key (gpg1 pads its session
// blocks its own way). Each run blinds the exponentiation afresh.
TEST_F(Decrypt, ElGamalFromGpgAndGpg1) {
    const std::string h = home("dsa-elg.sec");
    ToolResult stored = runTool(h, pgpMimeMessage(gpgData("msg-elg.asc")));
    EXPECT_EQ(stored.status, 0);
    EXPECT_EQ(stored.err, "");
    EXPECT_EQ(compare(stored.out, "plain-ascii.txt", false), "ok\n");

    MU_REQUIRE_GPG1();
    Gpg gpg1("gpg1");
    ASSERT_TRUE(gpg1.importKeyFile(dataPath("gpg/dsa-elg.sec")).ok());
    GpgResult enc = gpg1.run({"--armor", "--trust-model", "always", "-r", "dsa-elg@example.org", "--encrypt"},
                             gpgData("plain-ascii.txt"));
    ASSERT_TRUE(enc.ok()) << enc.err;
    ASSERT_NE(gpg1.listPackets(enc.out).out.find("pubkey enc packet: version 3, algo 16"), std::string::npos);
    ToolResult r = runTool(h, pgpMimeMessage(enc.out));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(compare(r.out, "plain-ascii.txt", false), "ok\n");
}

// The tool reads no configuration, OpenSSL's included: a configuration that
// leaves the library's default context with the null provider alone (so
// that the openssl command can no longer make an RSA key) changes nothing.
TEST_F(Decrypt, OpenSslConfigurationIsNotRead) {
    const std::string conf = dir.path() + "/openssl.cnf";
    writeFile(conf,
              "openssl_conf = hostile\n"
              "[hostile]\nproviders = providers\nalg_section = algorithms\n"
              "[providers]\nnull = null_provider\n[null_provider]\nactivate = 1\n"
              "[algorithms]\ndefault_properties = provider=none-such\n");
    const std::string genpkey = "openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:1024 -out /dev/null 2>&1";
    ASSERT_EQ(shellOutput(genpkey).status, 0);
    ASSERT_NE(shellOutput("OPENSSL_CONF='" + conf + "' " + genpkey).status, 0);

    ToolRun run;
    run.home = home("rsa.sec");
    run.input = pgpMimeMessage(gpgData("msg-plain-ascii.asc"));
    run.env = {"OPENSSL_CONF=" + conf};
    ToolResult r = runTool(run);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(compare(r.out, "plain-ascii.txt", false), "ok\n");
}

// Deeply nested decrypted entities: multipart content nested past 100
// levels ends the run with a report (40,000 levels crashed it before);
// message/rfc822 content is passed on as it is at any depth.
TEST_F(Decrypt, DeeplyNestedEntities) {
    MU_REQUIRE_GPG();
    Gpg gpg;
    ASSERT_TRUE(gpg.importKeyFile(dataPath("gpg/rsa.pub")).ok());
    const std::string h = home("rsa.sec");
    const struct {
        Nesting kind;
        std::size_t levels;
        bool decrypts;
    } cases[] = {{Nesting::Multipart, 100, true}, {Nesting::Multipart, 40000, false}, {Nesting::Rfc822, 40000, true}};
    for (const auto& c : cases) {
        const std::string entity = nestedEntity(c.kind, c.levels);
        const std::string type = entity.substr(0, entity.find("\r\n"));
        SCOPED_TRACE(type + ", " + std::to_string(c.levels) + " levels");
        GpgResult encrypted = gpg.run({"--armor", "--encrypt", "-r", "rsa@example.org"}, entity);
        ASSERT_TRUE(encrypted.ok()) << encrypted.err;
        ToolResult r = runTool(h, pgpMimeMessage(encrypted.out));
        if (!c.decrypts) {
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.err, "mailunwrap::MimeFailure: multipart content nested more than 100 levels deep\n");
            EXPECT_EQ(r.out, "");
            continue;
        }
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        const std::size_t bodyAt = r.out.find("\r\n\r\n");
        EXPECT_NE(r.out.substr(0, bodyAt + 2).find("\r\n" + type + "\r\n"), std::string::npos);
        EXPECT_TRUE(r.out.substr(bodyAt) == entity.substr(entity.find("\r\n\r\n"))) << "the body differs";
    }
}

TEST_F(Decrypt, ExampleDecrypts) {
    auto ring = readFile(MU_SOURCE_DIR "/examples/secring.gpg");
    std::string h = makeHome(dir.path() + "/example", std::vector<unsigned char>(ring.begin(), ring.end()));
    ToolResult r = runTool(h, readFileString(MU_SOURCE_DIR "/examples/message.eml"));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_NE(r.out.find("Hello from the mailunwrap example."), std::string::npos);
}

}  // namespace
}  // namespace mailunwrap::test
