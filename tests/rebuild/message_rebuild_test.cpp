/*
 * Parameterized checks of the unsigned rebuild: each Case wraps a decrypted entity in the
 * encrypted envelope, runs the rebuild and compares every written byte and any failure report. The
 * output merges the outer header block with the entity's content fields. It picks a charset and
 * transfer encoding for leaf bodies and copies multipart and message/rfc822 bodies unchanged. Some
 * malformed entities fail before anything is written and others only after the header block. A
 * final test feeds one output to Python's email parser to confirm it reads back to the decrypted
 * content.
 */
#include <gtest/gtest.h>

#include <string>

#include "mime/mime_charset.h"
#include "rebuild/rebuild_test_support.h"
#include "support/files.h"

namespace mailunwrap {
namespace {

using test::envelope;
using test::runRebuild;

// Together with kEncryptedType this is the default outer header block; the rebuild drops the
// encrypted Content-Type, so only this From line reaches the expected output.
const std::string kFrom = "From: a@example.org\r\n";
const std::string kEncryptedType =
    "Content-Type: multipart/encrypted; protocol=\"application/pgp-encrypted\"; boundary=b\r\n";

// The output for the default envelope: From, the new Content-Type, the new
// Content-Transfer-Encoding (when given), MIME-Version, then the body.
std::string expected(const std::string& type, const std::string& encoding, const std::string& body) {
    // Builds the output in the order the rebuild writes it for the default envelope.
    std::string out = kFrom + "Content-Type: " + type + "\r\n";
    // An empty encoding means no Content-Transfer-Encoding line, which the multipart and
    // message/rfc822 cases expect because their bodies pass through unchanged.
    if (!encoding.empty()) out += "Content-Transfer-Encoding: " + encoding + "\r\n";
    // The empty line ends the header block; the body that follows is compared byte for byte.
    return out + "MIME-Version: 1.0\r\n\r\n" + body;
}

// One row of the table; the name doubles as the gtest test name, so it must be unique and usable
// as an identifier.
struct Case {
    const char* name;
    std::string headers;  // the input message's header lines; empty: kFrom + kEncryptedType
    std::string plaintext;
    // Everything the run wrote, compared even when it fails: "" for failures raised before
    // writing, the header block alone for failures raised while the body is decoded.
    std::string output;
    std::string failure;  // beginning of the failure report; empty: success
};

class UnsignedRebuild : public testing::TestWithParam<Case> {};

TEST_P(UnsignedRebuild, WritesTheExpectedMessage) {
    const Case& c = GetParam();
    // An empty headers field selects the default header block.
    test::RebuildOutcome outcome =
        runRebuild(envelope(c.headers.empty() ? kFrom + kEncryptedType : c.headers), c.plaintext);
    // Compared before the failure branch, because RebuildOutcome keeps partial output written
    // before an exception.
    EXPECT_EQ(outcome.output, c.output);
    if (c.failure.empty()) {
        // The streamed report is evaluated only when this expectation fails, that is, only when a
        // failure is present, so dereferencing it here cannot touch an empty optional.
        EXPECT_FALSE(outcome.failure) << *outcome.failure;
        EXPECT_TRUE(outcome.result);
    } else {
        // ASSERT stops the test before the dereference below when no failure was raised.
        ASSERT_TRUE(outcome.failure);
        // Only a prefix is compared, because some reports continue past the expected text, for
        // example the base64 decoder's message after its ": ".
        EXPECT_EQ(outcome.failure->substr(0, c.failure.size()), c.failure) << *outcome.failure;
    }
}

// A text entity without a charset and with 7-bit content; the rebuild adds charset=us-ascii and
// chooses 7bit, as kAsciiHello records.
const std::string kHello = "Content-Type: text/plain\r\n\r\nHello\r\n";
const std::string kAsciiHello = expected("text/plain; charset=us-ascii", "7bit", "Hello\r\n");

// The expected quoted-printable form of 1000 'a' characters: 13 lines of 75 'a' plus a soft break
// "=" give 76-character lines covering 975 characters. The remaining 25 follow with no break,
// because the input has no final line end.
std::string thousandCharLineQp() {
    std::string out;
    for (int i = 0; i < 13; ++i) out += std::string(75, 'a') + "=\r\n";
    return out + std::string(25, 'a');
}

// Expected bodies show the encoding rule. 58 bytes of 0xFF become base64: 57 bytes fill one
// 76-character line and the last byte forms a padded group. A trailing space becomes "=20" so it
// survives transport.
INSTANTIATE_TEST_SUITE_P(
    Cases, UnsignedRebuild,
    testing::Values(
        Case{"NoMessageIdStaysWithout", "", kHello, kAsciiHello, ""},
        Case{"FirstOfTwoMessageIdsKeptUnfolded",
             "Message-ID:\r\n <1@example.org>\r\n" + kEncryptedType + "Message-Id: <2@example.org>\r\n" +
                 "MIME-Version: 1.0\r\n",
             kHello,
             "Message-ID: <1@example.org>\r\nContent-Type: text/plain; charset=us-ascii\r\nMIME-Version: 1.0\r\n"
             "Content-Transfer-Encoding: 7bit\r\n\r\nHello\r\n",
             ""},
        Case{"MimeVersionKeepsSpellingAndPlace", kEncryptedType + "Mime-Version: 1.0 (produced by X)\r\nSubject: s\r\n",
             kHello,
             "Content-Type: text/plain; charset=us-ascii\r\nMime-Version: 1.0\r\nSubject: s\r\n"
             "Content-Transfer-Encoding: 7bit\r\n\r\nHello\r\n",
             ""},
        Case{"ContentFieldsReplacedInPlace",
             "content-type: multipart/encrypted; protocol=\"application/pgp-encrypted\"; boundary=b\r\n"
             "Content-Description: OpenPGP\r\nContent-Transfer-Encoding: 7bit\r\nSubject: s\r\n",
             kHello,
             "Content-Type: text/plain; charset=us-ascii\r\nContent-Transfer-Encoding: 7bit\r\nSubject: s\r\n"
             "MIME-Version: 1.0\r\n\r\nHello\r\n",
             ""},
        Case{"EntityWithoutHeaderFields", "", "\r\nHello\r\n", kAsciiHello, ""},
        Case{
            "Base64AsciiTextGoesSevenBit", "",
            "Content-Type: text/plain; charset=us-ascii\r\nContent-Transfer-Encoding: base64\r\n\r\nSGVs\r\nbG8NCg==\r\n",
            kAsciiHello, ""},
        Case{
            "NamedUtf16TextGoesBase64", "",
            "Content-Type: text/plain; charset=utf-16\r\nContent-Disposition: attachment; filename=a.txt\r\n\r\nab\xE9",
            expected("text/plain; charset=utf-16", "base64", "YWLp"), ""},
        Case{"UnnamedUtf16TextGoesQuotedPrintable", "", "Content-Type: text/plain; charset=utf-16\r\n\r\nab\xE9",
             expected("text/plain; charset=utf-16", "quoted-printable", "ab=E9"), ""},
        Case{"EightBitTextGetsDefaultCharset", "", "Content-Type: text/plain\r\n\r\nna\xEFve\r\n",
             expected("text/plain; charset=" + defaultMimeCharset(), "quoted-printable", "na=EFve\r\n"), ""},
        Case{"LongLineSoftBroken", "", "Content-Type: text/plain\r\n\r\n" + std::string(1000, 'a'),
             expected("text/plain; charset=" + defaultMimeCharset(), "quoted-printable", thousandCharLineQp()), ""},
        Case{"QuotedPrintableTrailingSpace", "", "Content-Type: text/plain; charset=iso-8859-1\r\n\r\ncaf\xE9 ",
             expected("text/plain; charset=iso-8859-1", "quoted-printable", "caf=E9=20"), ""},
        Case{"BinaryGoesBase64", "", "Content-Type: application/octet-stream\r\n\r\n" + std::string(58, '\xFF'),
             expected("application/octet-stream", "base64", std::string(76, '/') + "\r\n/w=="), ""},
        Case{"MultipartEntityUnchanged", "",
             "Content-Type: multipart/mixed;\r\n boundary=\"xx\"\r\n\r\n--xx\r\nContent-Type: text/plain\r\n\r\n"
             "caf\xE9\r\n--xx--\r\n",
             expected("multipart/mixed;\r\n boundary=\"xx\"", "",
                      "--xx\r\nContent-Type: text/plain\r\n\r\ncaf\xE9\r\n--xx--\r\n"),
             ""},
        Case{"MessageEntityUnchanged", "", "Content-Type: message/rfc822\r\n\r\nSubject: inner\r\n\r\nx\xFF\n",
             expected("message/rfc822", "", "Subject: inner\r\n\r\nx\xFF\n"), ""},
        // Other message types are labelled by the content scan, and the body
        // is written in the encoding the label names.
        Case{"PartialMessageEncodedAsLabelled", "", "Content-Type: message/partial; id=1\r\n\r\nx\xFF",
             expected("message/partial; id=1", "base64", "eP8="), ""},
        // Text where the entity's header fields belong would not reach the
        // unsigned output: the run fails before writing, so the caller keeps
        // the original.
        Case{"TextInsteadOfHeaderFieldsFails", "", "Dear Bob,\r\nhow are you\r\n\r\nbody\r\n", "",
             "mailunwrap::MimeFailure: decrypted data starts with text instead of header fields"},
        Case{"TextWithoutEmptyLineFails", "", "just some text\r\n", "",
             "mailunwrap::MimeFailure: decrypted data starts with text instead of header fields"},
        Case{"TextAfterFieldsFails", "", "Content-Type: text/plain\r\nDear Bob: hi\r\n\r\nbody", "",
             "mailunwrap::MimeFailure: decrypted data starts with text instead of header fields"},
        Case{"NulsInsteadOfHeaderFieldsFail", "", std::string(4096, '\0'), "",
             "mailunwrap::MimeFailure: decrypted data starts with text instead of header fields"},
        Case{"FieldsWithoutEmptyLineMeanEmptyBody", "", "Content-Type: text/plain\r\n",
             expected("text/plain; charset=us-ascii", "7bit", ""), ""},
        Case{"ContinuationAndSpaceBeforeColonAreFields", "",
             "Content-Type: text/plain;\r\n charset=us-ascii\r\nX-Note : kept out\r\n\r\nbody\r\n",
             expected("text/plain;\r\n charset=us-ascii", "7bit", "body\r\n"), ""},
        Case{"EmptyDecryptedData", "", "", expected("text/plain; charset=us-ascii", "7bit", ""), ""},
        Case{"UnparsableTypeFailsBeforeWriting", "", "Content-Type: text\r\n\r\nx", "",
             "mailunwrap::HeaderSyntaxFailure: Expected '/', got null"},
        Case{"UnsplittableMultipartFailsBeforeWriting", "",
             "Content-Type: multipart/mixed; boundary=xx\r\n\r\nno delimiter\r\n", "",
             "mailunwrap::MimeFailure: Missing start boundary"},
        Case{"MalformedBase64FailsAfterHeaders", "",
             "Content-Type: application/octet-stream\r\nContent-Transfer-Encoding: base64\r\n\r\n=GVsbG8=",
             expected("application/octet-stream", "7bit", ""),
             "mailunwrap::TransferDecodingFailure: BASE64Decoder: Error in encoded stream: "},
        Case{"UnknownEncodingFailsAfterHeaders", "",
             "Content-Type: text/plain\r\nContent-Transfer-Encoding: x-custom\r\n\r\nabc",
             expected("text/plain; charset=us-ascii", "7bit", ""),
             "mailunwrap::IOFailure: Unknown encoding: x-custom"}),
    [](const testing::TestParamInfo<Case>& param) { return std::string(param.param.name); });

// The output is a message that a standard mail parser reads back: the
// decoded body of the rebuilt message equals the decrypted content.
TEST(UnsignedRebuildOutput, ParsesWithPythonEmail) {
    // Latin-1 text with two trailing spaces and a 1200-character line, so the body must be
    // quoted-printable with both an encoded trailing space and soft breaks.
    test::RebuildOutcome outcome = runRebuild(
        envelope(kFrom + kEncryptedType),
        "Content-Type: text/plain; charset=iso-8859-1\r\n\r\ncaf\xE9 au lait  \r\n" + std::string(1200, 'x'));
    // Without a successful result the output may be partial, and parsing it would prove nothing.
    ASSERT_TRUE(outcome.result);
    // The script asserts that the parser recorded no defects and writes the decoded payload raw to
    // stdout; a failed assertion gives a nonzero exit status.
    const test::ShellOutput decoded = test::pythonOutput(
        "import email, sys\n"
        "m = email.message_from_binary_file(sys.stdin.buffer)\n"
        "assert not m.defects, m.defects\n"
        "sys.stdout.buffer.write(m.get_payload(decode=True))\n",
        outcome.output);
    // Status 0 means the parser found the message free of defects.
    EXPECT_EQ(decoded.status, 0);
    // Quoted-printable line breaks decode to the reader's LF.
    EXPECT_EQ(decoded.out, "caf\xE9 au lait  \n" + std::string(1200, 'x'));
}

}  // namespace
}  // namespace mailunwrap
