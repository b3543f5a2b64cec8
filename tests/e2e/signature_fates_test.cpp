// Signed and encrypted mail from today's senders, through the built filter:
// EdDSA signatures made by gpg, Ed25519 and Ed448 ones from the builder,
// rings with certifications from such keys, and which signatures stay in
// the multipart/signed output (verified by gpg with the signer's public key
// over the first part, made CR LF as a mail reader makes it).
#include <gtest/gtest.h>

#include "support/files.h"
#include "support/gpg.h"
#include "support/packet_builder.h"
#include "support/pgp_mime_builder.h"
#include "support/run_tool.h"
#include "support/signed_parts.h"

namespace mailunwrap::test {
namespace {

// Every bare LF made CR LF: what a mail reader hashes.
std::string canonical(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) out += '\r';
        out += text[i];
    }
    return out;
}

class SignatureFates : public ::testing::Test {
protected:
    void SetUp() override {
        MU_REQUIRE_GPG();
        ASSERT_TRUE(sender.importKeyFile(dataPath("gpg/rsa.pub")).ok());
        GpgResult made = sender.run({"--quick-gen-key", "Ed Sender <ed@example.org>", "ed25519", "sign", "never"});
        ASSERT_TRUE(made.ok()) << made.err;
        GpgResult pub = sender.run({"--export", "ed@example.org"});
        ASSERT_TRUE(pub.ok()) << pub.err;
        ASSERT_TRUE(reader.importKey(std::vector<std::uint8_t>(pub.out.begin(), pub.out.end())).ok());
        auto ring = readFile(dataPath("gpg/rsa.sec"));
        home = makeHome(dir.path() + "/home", std::vector<unsigned char>(ring.begin(), ring.end()));
    }

    // "good" when the output is multipart/signed and gpg verifies every
    // signature in it as good; "unsigned" when it is not multipart/signed.
    std::string verdict(const std::string& output) {
        if (output.find("multipart/signed") == std::string::npos) return "unsigned";
        SignedParts p = splitSigned(output);
        writeFile(dir.path() + "/part", canonical(p.first));
        writeFile(dir.path() + "/sig.asc", p.signature);
        GpgResult v = reader.run({"--status-fd", "1", "--verify", dir.path() + "/sig.asc", dir.path() + "/part"});
        if (v.out.find("[GNUPG:] BADSIG") != std::string::npos) return "bad";
        return v.ok() && v.out.find("[GNUPG:] GOODSIG") != std::string::npos ? "good" : "no verdict:\n" + v.out;
    }

    TempDir dir;
    Gpg sender;  // the signer's keys and the recipient's public key
    Gpg reader;  // the signer's public key alone
    std::string home;
};

TEST_F(SignatureFates, GpgMadeEd25519SignaturesKeptWhereTheyStillVerify) {
    const std::string crlf = "Content-Type: text/plain; charset=us-ascii\r\n\r\nSigned with Ed25519.\r\n";
    const std::string lf = "Content-Type: text/plain; charset=us-ascii\n\nSigned with Ed25519.\n";
    const std::string noEmptyLine = "Content-Type: text/plain; charset=us-ascii\r\nSubject: Signed with Ed25519.\r\n";
    const std::string loneCr = "Subject: x\rContent-Type: text/plain; charset=us-ascii\r\n\r\nSigned with Ed25519.\r\n";
    struct Case {
        const char* name;
        std::string entity;
        bool textMode;
        const char* verdict;
    } cases[] = {
        {"CR LF, binary", crlf, false, "good"},
        {"CR LF, text", crlf, true, "good"},
        {"LF, binary", lf, false, "unsigned"},
        {"LF, text", lf, true, "good"},
        {"no empty line, binary", noEmptyLine, false, "unsigned"},
        {"no empty line, text", noEmptyLine, true, "unsigned"},
        {"lone CR header line ends, binary", loneCr, false, "unsigned"},
        {"lone CR header line ends, text", loneCr, true, "unsigned"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args = {"--armor",        "--sign", "--encrypt",      "-u",
                                         "ed@example.org", "-r",     "rsa@example.org"};
        if (c.textMode) args.push_back("--textmode");
        GpgResult enc = sender.run(args, c.entity);
        ASSERT_TRUE(enc.ok()) << enc.err;
        ToolResult r = runTool(home, pgpMimeMessage(enc.out));
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(verdict(r.out), c.verdict) << r.out;
        if (std::string(c.verdict) == "good") {
            EXPECT_NE(r.out.find("micalg=\"pgp-sha512\""), std::string::npos);
        }
        if (c.entity != noEmptyLine) {
            EXPECT_NE(r.out.find("Signed with Ed25519."), std::string::npos) << r.out;
        }
    }
}

// Ed25519 (27) and Ed448 (28) signatures of the newer form carry fixed
// fields, not MPIs: they come out as they went in.
TEST_F(SignatureFates, Ed25519AndEd448SignaturesComeOutByteForByte) {
    std::vector<Bytes> bodies;
    Bytes inner = joinBytes({onePassSignaturePacket(0x00, 10, 27, 0x0102030405060708ULL, false),
                             onePassSignaturePacket(0x00, 10, 28, 0x0102030405060708ULL),
                             literalPacket("Content-Type: text/plain\r\n\r\nNew algorithms.\r\n")});
    for (int algorithm : {27, 28}) {
        SignatureSpec spec;
        spec.pkAlgo = algorithm;
        spec.hashAlgo = 10;
        Bytes packet = signaturePacket(spec);
        inner = joinBytes({inner, packet});
        bodies.emplace_back(packet.begin() + 2, packet.end());  // new-format header of two octets
    }
    TempDir builderHome;
    Bytes ring = keyRing(rsaKey(0));
    std::string h = makeHome(builderHome.path(), std::vector<unsigned char>(ring.begin(), ring.end()));
    ToolResult r = runTool(h, pgpMimeMessage(encryptToKey(rsaKey(0), inner)));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("micalg=\"pgp-sha512\""), std::string::npos) << r.out;
    GpgResult packets = reader.dearmor(splitSigned(r.out).signature);
    ASSERT_TRUE(packets.ok()) << packets.err;
    Bytes expected;
    for (const Bytes& body : bodies) {
        ASSERT_LT(body.size(), 256u);
        expected = joinBytes({expected, {0x88, static_cast<std::uint8_t>(body.size())}, body});
    }
    EXPECT_EQ(Bytes(packets.out.begin(), packets.out.end()), expected);
}

// A friend's Ed25519 certification on the user's RSA key: the ring loads
// and the filter decrypts (a ring with the friend's own key still would not).
TEST_F(SignatureFates, RingWithAnEd25519CertificationLoads) {
    ASSERT_TRUE(sender.importKeyFile(dataPath("gpg/rsa.sec")).ok());
    GpgResult certify =
        sender.run({"--yes", "-u", "ed@example.org", "--quick-sign-key", "952902B772BAA618950801AA07CEBA3AE60442A6"});
    ASSERT_TRUE(certify.ok()) << certify.err;
    GpgResult ring = sender.run({"--export-secret-keys", "rsa@example.org"});
    ASSERT_TRUE(ring.ok()) << ring.err;
    ASSERT_NE(sender.listPackets(ring.out).out.find("algo 22"), std::string::npos);
    std::string certified =
        makeHome(dir.path() + "/certified", std::vector<unsigned char>(ring.out.begin(), ring.out.end()));
    ToolResult r = runTool(certified, pgpMimeMessage(readFileString(dataPath("gpg/msg-plain-ascii.asc"))));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("Hello from the test suite."), std::string::npos);
}

}  // namespace
}  // namespace mailunwrap::test
