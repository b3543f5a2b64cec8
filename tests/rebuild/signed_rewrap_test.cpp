#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "mime/mime_part.h"
#include "rebuild/rebuild_test_support.h"
#include "rebuild/signed_rewrap.h"
#include "support/files.h"
#include "support/test_armor.h"

namespace mailunwrap {
namespace {

using test::envelope;
using test::minimalSignature;
using test::runRebuild;
using test::signatureFile;

const std::string kInputHeaders =
    "From: a@example.org\r\n"
    "Content-Type: multipart/encrypted; protocol=\"application/pgp-encrypted\"; boundary=b\r\n"
    "Message-ID: <1@example.org>\r\n";

// LF line ends, a continuation line and an encoded body: the first part must
// keep the body as it is and end its header lines with CR LF. Signatures
// over it are text signatures (binary ones would be dropped).
const std::string kEntity =
    "Content-Type: text/plain;\n charset=utf-8\nContent-Transfer-Encoding: quoted-printable\n\nHello=20\nw=C3=B6rld\n";
const std::string kEntityAsWritten =
    "Content-Type: text/plain;\r\n charset=utf-8\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\n"
    "Hello=20\nw=C3=B6rld\n";
// The same in CR LF throughout, as PGP/MIME senders sign it: binary
// signatures over it stay.
const std::string kEntityCrLf =
    "Content-Type: text/plain;\r\n charset=utf-8\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\n"
    "Hello=20\r\nw=C3=B6rld\r\n";
constexpr int kBinary = 0x00;
constexpr int kText = 0x01;

// The boundary the output uses, taken from its Content-Type field.
std::string boundaryOf(const std::string& output) {
    const std::string key = "boundary=\"";
    std::size_t start = output.find(key);
    if (start == std::string::npos) return {};
    start += key.size();
    return output.substr(start, output.find('"', start) - start);
}

std::string replaceAll(std::string text, const std::string& from, const std::string& to) {
    for (std::size_t pos = 0; (pos = text.find(from, pos)) != std::string::npos; pos += to.size())
        text.replace(pos, from.size(), to);
    return text;
}

std::string armored(const std::vector<std::uint8_t>& packets) {
    test::ArmorOptions options;
    options.type = "SIGNATURE";
    options.headers = {{"Version", "BCPG v1.50"}};
    return test::armor(packets, options);
}

std::vector<std::uint8_t> encoded(const std::vector<PGPSignature>& signatures) {
    VectorOutputStream out;
    for (const PGPSignature& s : signatures) s.encode(out);
    return out.bytes();
}

// The whole output for one gpg-made (binary) SHA-256 signature, against a
// golden file whose boundary is written as @BOUNDARY@.
TEST(SignedRewrap, MatchesGoldenOutput) {
    test::RebuildOutcome outcome =
        runRebuild(envelope(kInputHeaders), kEntityCrLf, {signatureFile("sig-rsa-sha256.sig")});
    ASSERT_FALSE(outcome.failure) << *outcome.failure;
    ASSERT_TRUE(outcome.result);
    const std::string boundary = boundaryOf(outcome.output);
    EXPECT_EQ(boundary.rfind("----=_Part_0_", 0), 0u) << boundary;
    EXPECT_EQ(replaceAll(outcome.output, boundary, "@BOUNDARY@"),
              test::readFileString(test::dataPath("rebuild/signed-sha256.eml")));
}

// The same layout derived piece by piece: header block, the fold before the
// boundary, the entity as decrypted, the armor of the packets.
TEST(SignedRewrap, BodyLayout) {
    std::vector<PGPSignature> signatures = {signatureFile("sig-rsa-sha1.sig", kText), minimalSignature(2),
                                            signatureFile("sig-rsa-sha1.sig", kText)};
    test::RebuildOutcome outcome = runRebuild(envelope(kInputHeaders), kEntity, signatures);
    ASSERT_TRUE(outcome.result);
    const std::string b = boundaryOf(outcome.output);
    std::vector<std::uint8_t> packets = test::readFile(test::dataPath("objects/sig-rsa-sha1.sig"));
    packets[4] = kText;  // gpg's packet, retyped: header (3 octets), version, type
    const std::vector<std::uint8_t> minimal = encoded({minimalSignature(2)});
    std::vector<std::uint8_t> all = packets;
    all.insert(all.end(), minimal.begin(), minimal.end());
    all.insert(all.end(), packets.begin(), packets.end());
    EXPECT_EQ(encoded(signatures), all);  // gpg's packets come out as gpg wrote them
    EXPECT_EQ(outcome.output,
              "From: a@example.org\r\n"
              "Content-Type: multipart/signed; protocol=\"application/pgp-signature\"; micalg=\"pgp-sha1\"; \r\n"
              "\tboundary=\"" +
                  b +
                  "\"\r\n"
                  "Message-ID: <1@example.org>\r\n"
                  "MIME-Version: 1.0\r\n"
                  "\r\n"
                  "--" +
                  b + "\r\n" + kEntityAsWritten +
                  "\r\n"
                  "--" +
                  b +
                  "\r\n"
                  "Content-Type: application/pgp-signature\r\n"
                  "Content-Transfer-Encoding: 7bit\r\n"
                  "\r\n" +
                  armored(all) +
                  "\r\n"
                  "--" +
                  b + "--\r\n");
}

// Which signatures still cover the first part as written: binary ones only
// when it is the decrypted data byte for byte (bare LFs made CR LF, as a
// reader makes them), text ones when the two agree once every bare LF is
// CR LF; signatures of other types never.
TEST(SignedRewrap, SignatureFatesFollowTheFirstPartAsWritten) {
    using F = SignatureFate;
    struct Case {
        const char* name;
        std::string entity;
        F binary;
        F text;
    } cases[] = {
        {"CR LF throughout", kEntityCrLf, F::Kept, F::Kept},
        {"LF throughout, folded field", kEntity, F::BinaryDataChanged, F::Kept},
        {"CR LF header, LF in the body", "Content-Type: text/plain\r\n\r\none\ntwo\r\n", F::BinaryDataChanged, F::Kept},
        {"no empty line", "Subject: x\r\nX-A: b\r\n", F::BinaryDataChanged, F::TextChanged},
        {"header lines ended by a lone CR", "Subject: x\rContent-Type: text/plain\r\n\r\nbody\r\n",
         F::BinaryDataChanged, F::TextChanged},
        {"CR CR LF header line end", "Subject: x\r\r\n\r\nbody\r\n", F::BinaryDataChanged, F::TextChanged},
        {"a lone CR in the body", "Subject: x\r\n\r\na\rb\r\n", F::Kept, F::Kept},
        {"no header fields", "\r\nbody\r\n", F::Kept, F::Kept},
        {"empty data", "", F::BinaryDataChanged, F::TextChanged},
    };
    for (const Case& c : cases) {
        auto bytes = std::make_shared<const std::vector<std::uint8_t>>(c.entity.begin(), c.entity.end());
        const ByteRange decrypted(bytes);
        std::shared_ptr<MimeBodyPart> entity = MimeBodyPart::parse(decrypted);
        EXPECT_EQ(signatureFates(*entity, decrypted,
                                 {minimalSignature(8, kBinary), minimalSignature(8, kText), minimalSignature(8, 0x13),
                                  minimalSignature(8, 0x02)}),
                  (std::vector<F>{c.binary, c.text, F::OtherType, F::OtherType}))
            << c.name;
    }
}

// The micalg and the armor come from the kept signatures only; with none
// kept the output is the unsigned one.
TEST(SignedRewrap, OnlyKeptSignaturesAreWrapped) {
    // A binary SHA-1 signature is dropped over LF text, so the text SHA-256
    // one alone decides the micalg (together they would be refused).
    test::RebuildOutcome one = runRebuild(envelope(kInputHeaders), kEntity,
                                          {minimalSignature(2, kBinary), signatureFile("sig-rsa-sha256.sig", kText)});
    ASSERT_TRUE(one.result) << one.output;
    EXPECT_NE(one.output.find("micalg=\"pgp-sha256\""), std::string::npos) << one.output;
    test::ShellOutput second = test::pythonOutput(
        "import email, sys\n"
        "sys.stdout.write(email.message_from_binary_file(sys.stdin.buffer).get_payload()[1].get_payload())\n",
        one.output);
    EXPECT_EQ(second.out, armored(encoded({signatureFile("sig-rsa-sha256.sig", kText)})));

    test::RebuildOutcome none =
        runRebuild(envelope(kInputHeaders), "Subject: x\nX-A: b", {minimalSignature(8, kBinary), minimalSignature(8)});
    ASSERT_TRUE(none.result);
    EXPECT_EQ(none.output.find("multipart/signed"), std::string::npos) << none.output;
    EXPECT_NE(none.output.find("Content-Type: text/plain; charset=us-ascii\r\n"), std::string::npos) << none.output;
}

struct Rejection {
    const char* name;
    std::vector<int> hashes;
};

class SignedRewrapRejection : public testing::TestWithParam<Rejection> {};

TEST_P(SignedRewrapRejection, ReturnsFalseAndWritesNothing) {
    std::vector<PGPSignature> signatures;
    for (int h : GetParam().hashes) signatures.push_back(minimalSignature(h));
    test::RebuildOutcome outcome = runRebuild(envelope(kInputHeaders), kEntity, signatures);
    EXPECT_FALSE(outcome.failure);
    EXPECT_FALSE(outcome.result);
    EXPECT_EQ(outcome.output, "");
}

INSTANTIATE_TEST_SUITE_P(Cases, SignedRewrapRejection,
                         testing::Values(Rejection{"MixedHashes", {2, 8}}, Rejection{"LaterHashDiffers", {8, 8, 10}},
                                         Rejection{"Hash4HasNoName", {4}}, Rejection{"Hash12HasNoName", {12}},
                                         Rejection{"Hash0HasNoName", {0}}),
                         [](const testing::TestParamInfo<Rejection>& param) { return std::string(param.param.name); });

TEST(SignedRewrap, UnsplittableMultipartEntityFailsBeforeWriting) {
    test::RebuildOutcome outcome =
        runRebuild(envelope(kInputHeaders), "Content-Type: multipart/mixed; boundary=xx\r\n\r\nno delimiter\r\n",
                   {minimalSignature(8)});
    ASSERT_TRUE(outcome.failure);
    EXPECT_EQ(*outcome.failure, "mailunwrap::MimeFailure: Missing start boundary");
    EXPECT_EQ(outcome.output, "");
}

TEST(SignedRewrap, MicalgTable) {
    const std::vector<std::optional<std::string>> names = {
        std::nullopt,  "md5",    "sha1",   "ripemd160", std::nullopt, "md2",       "tiger-192",
        "haval-5-160", "sha256", "sha384", "sha512",    "sha224",     std::nullopt};
    for (std::size_t id = 0; id < names.size(); ++id) EXPECT_EQ(micalgName(static_cast<int>(id)), names[id]) << id;
    EXPECT_EQ(micalgName(110), std::nullopt);
}

// A standard mail parser sees a multipart/signed message whose second part
// is the armored signature.
TEST(SignedRewrap, ParsesWithPythonEmail) {
    test::RebuildOutcome outcome =
        runRebuild(envelope(kInputHeaders), kEntity, {signatureFile("sig-rsa-sha256.sig", kText)});
    ASSERT_TRUE(outcome.result);
    const test::ShellOutput result = test::pythonOutput(
        "import email, sys\n"
        "m = email.message_from_binary_file(sys.stdin.buffer)\n"
        "assert not m.defects, m.defects\n"
        "print(m.get_content_type(), m.get_param('micalg'), m.get_param('protocol'))\n"
        "a, s = m.get_payload()\n"
        "print(a.get_content_type(), a.get_content_charset(), a.get_payload(decode=True).decode('utf-8'))\n"
        "print(s.get_content_type(), s['Content-Transfer-Encoding'])\n"
        "sys.stdout.write(s.get_payload())\n",
        outcome.output);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out,
              "multipart/signed pgp-sha256 application/pgp-signature\n"
              "text/plain utf-8 Hello \nw\xC3\xB6rld\n\n"
              "application/pgp-signature 7bit\n" +
                  armored(encoded({signatureFile("sig-rsa-sha256.sig", kText)})));
}

}  // namespace
}  // namespace mailunwrap
