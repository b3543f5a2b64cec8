#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "base/failures.h"
#include "mime/data_handler.h"
#include "mime/mime_multipart.h"
#include "mime/mime_part.h"
#include "mime/multipart_content_handler.h"
#include "mime/part_writer.h"
#include "mime_test_sources.h"

namespace mailunwrap {
namespace {

using test::MultipartOnlyMap;
using test::TestSource;
SharedBytes bytesOf(const std::string& s) { return test::sharedBytesOf(s); }

class PartWriter : public test::WithMultipartRegistry {};

// A part whose content is `content` of type `type`, labelled with the
// given Content-Type and Content-Transfer-Encoding fields.
std::shared_ptr<MimeBodyPart> newPart(const std::string& content, const std::string& type,
                                      const std::optional<std::string>& encoding) {
    auto part = std::make_shared<MimeBodyPart>();
    part->replaceContent(std::make_shared<DataHandler>(std::make_shared<TestSource>(content, type)));
    part->headers().set("Content-Type", type);
    if (encoding) part->headers().set("Content-Transfer-Encoding", *encoding);
    return part;
}

std::string written(const MimePart& part) {
    VectorOutputStream out;
    writePart(part, out);
    return std::string(out.view());
}

TEST_F(PartWriter, OwnBodyWrittenUnchanged) {
    // Header lines as read (continuations joined by CR LF), the body as it
    // is, encoded or not: LF line ends and base64 text are not touched.
    const std::string body = "aGVsbG8=\n" + std::string(20000, 'z') + "\r";
    std::shared_ptr<MimeBodyPart> part = MimeBodyPart::parse(
        ByteRange(bytesOf("Content-Type: text/plain;\n charset=x\nContent-Transfer-Encoding: base64\n\n" + body)));
    EXPECT_EQ(written(*part),
              "Content-Type: text/plain;\r\n charset=x\r\nContent-Transfer-Encoding: base64\r\n\r\n" + body);
}

struct EncodingCase {
    const char* name;
    std::string type;
    std::optional<std::string> encoding;
    std::string content;
    std::string body;
};

class PartWriterEncoding : public PartWriter, public testing::WithParamInterface<EncodingCase> {};

TEST_P(PartWriterEncoding, ContentPassesThroughTheLabelledEncoding) {
    const EncodingCase& c = GetParam();
    std::shared_ptr<MimeBodyPart> part = newPart(c.content, c.type, c.encoding);
    std::string head = "Content-Type: " + c.type + "\r\n";
    if (c.encoding) head += "Content-Transfer-Encoding: " + *c.encoding + "\r\n";
    EXPECT_EQ(written(*part), head + "\r\n" + c.body);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PartWriterEncoding,
    testing::Values(EncodingCase{"Base64", "application/octet-stream", "base64", "\xFF\xFE\x01", "//4B"},
                    EncodingCase{"Base64NameNormalised", "application/octet-stream", " BASE64 (x)", "ab", "YWI="},
                    EncodingCase{"QuotedPrintable", "text/plain", "quoted-printable", "a=b \nc ", "a=3Db=20\r\nc=20"},
                    EncodingCase{"EightBitUnchanged", "text/plain", "8bit", "caf\xE9\n", "caf\xE9\n"},
                    EncodingCase{"NoFieldUnchanged", "text/plain", std::nullopt, "x\ny", "x\ny"},
                    EncodingCase{"MultipartNeverEncoded", "multipart/mixed; boundary=q", "base64",
                                 "--q\r\n\r\nx\r\n--q--\r\n", "--q\r\n\r\nx\r\n--q--\r\n"},
                    EncodingCase{"Rfc822NeverEncoded", "message/rfc822", "quoted-printable",
                                 "A: b\r\n\r\n=", "A: b\r\n\r\n="}),
    [](const testing::TestParamInfo<EncodingCase>& param) { return std::string(param.param.name); });

TEST_F(PartWriter, UnknownEncodingFailsAfterTheHeaderBlock) {
    std::shared_ptr<MimeBodyPart> part = newPart("abc", "text/plain", "x-custom");
    VectorOutputStream out;
    try {
        writePart(*part, out);
        FAIL() << "no failure";
    } catch (const IOFailure& e) {
        EXPECT_EQ(e.report(), "mailunwrap::IOFailure: Unknown encoding: x-custom");
    }
    EXPECT_EQ(out.view(), "Content-Type: text/plain\r\nContent-Transfer-Encoding: x-custom\r\n\r\n");
}

TEST_F(PartWriter, MultipartObjectBetweenBoundaryLines) {
    auto multipart = std::make_shared<MimeMultipart>("multipart/mixed; boundary=\"=_b\"");
    multipart->addBodyPart(MimeBodyPart::parse(ByteRange(bytesOf("X-A: 1\n\nfirst"))));
    multipart->addBodyPart(newPart("\xFF", "application/octet-stream", "base64"));
    MimeBodyPart outer;
    outer.replaceContent(std::make_shared<DataHandler>(multipart, multipart->getContentType()));
    outer.headers().set("Content-Type", multipart->getContentType());
    EXPECT_EQ(written(outer),
              "Content-Type: multipart/mixed; boundary=\"=_b\"\r\n\r\n"
              "--=_b\r\nX-A: 1\r\n\r\nfirst\r\n"
              "--=_b\r\nContent-Type: application/octet-stream\r\nContent-Transfer-Encoding: base64\r\n\r\n/w==\r\n"
              "--=_b--\r\n");
}

TEST_F(PartWriter, MultipartFailureBecomesIOFailureWithWholeReport) {
    // Over a source whose split fails: the MIME failure's report, nested
    // part included, becomes the I/O failure's message.
    auto source = std::make_shared<TestSource>("no delimiter\r\n", "multipart/mixed; boundary=q");
    MimeBodyPart outer;
    outer.replaceContent(
        std::make_shared<DataHandler>(std::make_shared<MimeMultipart>(source), "multipart/mixed; boundary=q"));
    VectorOutputStream out;
    try {
        writePart(outer, out);
        FAIL() << "no failure";
    } catch (const IOFailure& e) {
        EXPECT_EQ(e.report(), "mailunwrap::IOFailure: mailunwrap::MimeFailure: Missing start boundary");
    }

    auto failing = std::make_shared<TestSource>("--q\r\n\r\nx", "multipart/mixed; boundary=q", std::nullopt, 3);
    MimeBodyPart second;
    second.replaceContent(
        std::make_shared<DataHandler>(std::make_shared<MimeMultipart>(failing), "multipart/mixed; boundary=q"));
    try {
        writePart(second, out);
        FAIL() << "no failure";
    } catch (const IOFailure& e) {
        EXPECT_EQ(e.report(),
                  "mailunwrap::IOFailure: mailunwrap::MimeFailure: IO Error;\n  nested exception is:\n\t"
                  "mailunwrap::IOFailure: disk on fire");
    }
}

}  // namespace
}  // namespace mailunwrap
