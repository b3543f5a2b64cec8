/*
 * Builds MimeMessage objects from text read through ChunkedStream and checks how the header block
 * and body are split, how read failures are reported, and how a part's content is opened.
 * getInputStream decodes the body by Content-Transfer-Encoding each time it is called. content()
 * splits a multipart body once and keeps the result, whose parts share the message's byte buffer.
 * MimePartDataSource and DataHandler present a part, or replacement content, as a DataSource, and
 * replaceContent makes the message stop carrying its own body. The last test parses a MimeBodyPart
 * straight from a shared byte vector.
 */
#include "mime/mime_message.h"

#include <gtest/gtest.h>

#include "base/failures.h"
#include "mime/mime_multipart.h"
#include "mime/mime_part_data_source.h"
#include "mime/mime_test_streams.h"
#include "mime/multipart_content_handler.h"
#include "support/failure_report.h"

namespace mailunwrap {
namespace {

using test::ChunkedStream;

// The message is read through reads of chunk bytes; the default is large enough for the short
// texts here to arrive in one read.
MimeMessage message(const std::string& text, std::size_t chunk = 4096) {
    ChunkedStream in(text, chunk);
    return MimeMessage(in);
}

TEST(MimeMessageRead, HeaderBlockAndBody) {
    // Reads of 1 byte, 7 bytes and 1 MiB must all give the same split.
    for (std::size_t chunk : {std::size_t{1}, std::size_t{7}, std::size_t{1} << 20}) {
        MimeMessage m = message("Subject: s\r\ncontent-type: text/html\r\n\r\nbody\r\n\r\nmore", chunk);
        EXPECT_EQ(m.getContentType(), "text/html");
        // Only the first empty line ends the header block; the later CRLF CRLF belongs to the
        // body.
        EXPECT_EQ(m.body().view(), "body\r\n\r\nmore");
        EXPECT_TRUE(m.carriesOwnBody());
    }
    MimeMessage empty = message("");
    // With no Content-Type field, the type falls back to "text/plain".
    EXPECT_EQ(empty.getContentType(), "text/plain");
    EXPECT_EQ(empty.headers().size(), 0u);
    EXPECT_EQ(empty.body().size, 0u);
    // A header block without its empty line still yields both fields and an empty body.
    MimeMessage noBody = message("Subject: s\r\nX: y");
    EXPECT_EQ(noBody.headers().size(), 2u);
    EXPECT_EQ(noBody.body().size, 0u);
}

TEST(MimeMessageRead, ReadFailuresNameWhereTheyHappened) {
    const std::string text = "Subject: s\r\nX: y\r\n\r\nbody bytes";
    struct Case {
        std::size_t failAt;
        const char* report;
    };
    // The header block is bytes 0 to 19 (12 + 6 + 2). Failures at 0 and 15 happen while reading
    // headers and are reported as "Error in input stream"; at 22 the failure is in the body and
    // reads "IOException".
    const Case cases[] = {
        {0,
         "mailunwrap::MimeFailure: Error in input stream;\n  nested exception is:\n\tmailunwrap::IOFailure: disk on fire"},
        {15,
         "mailunwrap::MimeFailure: Error in input stream;\n  nested exception is:\n\tmailunwrap::IOFailure: disk on fire"},
        {22, "mailunwrap::MimeFailure: IOException;\n  nested exception is:\n\tmailunwrap::IOFailure: disk on fire"},
    };
    for (const Case& c : cases) {
        ChunkedStream in(text, 1, c.failAt);
        EXPECT_EQ(test::failureReport([&] { MimeMessage m(in); }), c.report) << c.failAt;
    }
}

TEST(MimeMessageRead, MessageIdHook) {
    MimeMessage m = message("Message-ID: <old@x>\r\n\r\n");
    // The new value is checked only for differing from the old one and for its angle brackets.
    m.updateMessageID();
    std::string id = m.headers().firstValue("message-id").value();
    EXPECT_NE(id, "<old@x>");
    EXPECT_EQ(id.front(), '<');
    EXPECT_EQ(id.back(), '>');
    EXPECT_NE(generateMessageId(), generateMessageId());
}

TEST(MimePartContent, DecodedContentIsFreshEachTime) {
    MimeMessage m = message("Content-Transfer-Encoding: BASE64 (comment)\r\n\r\nVmVyc2lvbjogMQ==");
    // The comment after the token is dropped, and the token keeps its case.
    EXPECT_EQ(m.encoding(), "BASE64");
    auto first = m.getInputStream();
    std::uint8_t b[4];
    EXPECT_EQ(readUpTo(*first, b, 4), 4u);
    // A second stream starts again from the first decoded byte, unaffected by the first; the first
    // then goes on from byte 4 and gives "ion: 1".
    auto second = m.getInputStream();
    EXPECT_EQ(test::readAll(*second), "Version: 1");
    EXPECT_EQ(test::readAll(*first), "ion: 1");
    // rawInputStream returns the body bytes without decoding them.
    EXPECT_EQ(test::readAll(*m.rawInputStream()), "VmVyc2lvbjogMQ==");
}

TEST(MimePartContent, OpenFailures) {
    try {
        message("Content-Transfer-Encoding: x-custom; a=b\r\n\r\nbody").getInputStream();
        FAIL();
    } catch (const IOFailure& e) {
        // Only the token is named; the "; a=b" after it is not part of the reported encoding.
        EXPECT_EQ(e.report(), "mailunwrap::IOFailure: Unknown encoding: x-custom");
    }
    try {
        message("Content-Transfer-Encoding: (base64\r\n\r\nbody").getInputStream();
        FAIL();
    } catch (const IOFailure& e) {
        // A syntax error in the field surfaces as IOFailure carrying the parser's message.
        EXPECT_EQ(e.report(), "mailunwrap::IOFailure: Unbalanced comments");
    }
}

TEST(MimePartContent, MultipartSplitOnceAndEncodingIgnored) {
    MimeMessage m = message(
        "Content-Type: multipart/encrypted; boundary=b\r\nContent-Transfer-Encoding: base64\r\n\r\n"
        "--b\r\n\r\none\r\n--b\r\n\r\ntwo\r\n--b--\r\n");
    // The base64 field is not applied: the multipart body is split as raw bytes.
    auto content = std::dynamic_pointer_cast<MimeMultipart>(m.content());
    ASSERT_TRUE(content);
    EXPECT_EQ(content->count(), 2u);
    // A second content() call returns the same object, so the body is split only once.
    EXPECT_EQ(m.content(), content);  // kept with the message
    // The CRLF before a delimiter belongs to the delimiter, which leaves "two" as the part body.
    EXPECT_EQ(content->bodyPart(1)->body().view(), "two");
    // The part's body points into the message's own byte buffer rather than a copy.
    EXPECT_EQ(content->bodyPart(1)->body().bytes.get(), m.body().bytes.get());
    // Two parts mean the valid indexes are 0 and 1.
    EXPECT_THROW(content->bodyPart(2), IndexFailure);
}

TEST(MimePartContent, MultipartSplitFailures) {
    auto countOf = [](const std::string& text) {
        MimeMessage m = message(text);
        return std::dynamic_pointer_cast<MimeMultipart>(m.content())->count();
    };
    try {
        // Although a multipart ignores its encoding, the field is still parsed when the body is
        // opened, and its syntax error becomes the nested cause.
        countOf("Content-Type: multipart/mixed; boundary=b\r\nContent-Transfer-Encoding: \"base64\r\n\r\n--b\r\n\r\n");
        FAIL();
    } catch (const MimeFailure& e) {
        EXPECT_EQ(e.report(),
                  "mailunwrap::MimeFailure: No inputstream from datasource;\n  nested exception is:\n\t"
                  "mailunwrap::IOFailure: Unbalanced quoted string");
    }
    try {
        countOf("Content-Type: multipart/mixed; boundary=b\r\n\r\nno delimiter\r\n");
        FAIL();
    } catch (const MimeFailure& e) {
        // A body with no "--b" line fails with no nested cause.
        EXPECT_EQ(e.report(), "mailunwrap::MimeFailure: Missing start boundary");
    }
}

TEST(MimePartContent, PartDataSource) {
    struct Case {
        const char* headers;
        std::optional<std::string> name;
    };
    // A filename in Content-Disposition wins over name in Content-Type, and a filename with no
    // value gives an empty name rather than a.txt. An unquoted "a/b" makes Content-Type fail to
    // parse, so no name is found.
    const Case cases[] = {
        {"Content-Type: text/plain; name=a.txt\r\nContent-Disposition: attachment; filename=\"b c.txt\"\r\n",
         "b c.txt"},
        {"Content-Type: text/plain; name=a.txt\r\nContent-Disposition: inline\r\n", "a.txt"},
        {"Content-Type: text/plain; name=a.txt\r\nContent-Disposition: attachment; filename\r\n", ""},
        {"Content-Type: text/plain; name=a/b\r\n", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) {
        MimeMessage m = message(std::string(c.headers) + "\r\nx");
        EXPECT_EQ(MimePartDataSource(m).getName(), c.name) << c.headers;
    }
    MimeMessage q = message("Content-Type: text/plain\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\na=3Db");
    MimePartDataSource qs(q);
    EXPECT_EQ(qs.getContentType(), "text/plain");
    EXPECT_EQ(test::readAll(*qs.getInputStream()), "a=b");
    // Decoded content is produced on demand, so no bytes are held. The message/rfc822 part below
    // returns its raw body, which is held.
    EXPECT_FALSE(qs.heldBytes());
    EXPECT_THROW(qs.getOutputStream(), IOFailure);
    // Composite content is never transfer-decoded.
    MimeMessage r = message("Content-Type: message/rfc822\r\nContent-Transfer-Encoding: base64\r\n\r\nQUJD");
    EXPECT_EQ(test::readAll(*MimePartDataSource(r).getInputStream()), "QUJD");
    EXPECT_EQ(MimePartDataSource(r).heldBytes()->view(), "QUJD");
}

// A DataSource with fixed multipart bytes handed out one byte per read; it has no name and refuses
// writing.
class FixedBytes : public DataSource {
public:
    std::string getContentType() const override { return "multipart/mixed; boundary=z"; }
    std::optional<std::string> getName() const override { return std::nullopt; }
    std::unique_ptr<InputStream> getInputStream() const override {
        return std::make_unique<ChunkedStream>("--z\r\n\r\nA\r\n--z--", 1);
    }
    std::unique_ptr<OutputStream> getOutputStream() override { throw IOFailure(); }
};

TEST(ContentModel, DataHandlersRegistryAndReplacement) {
    // The base registry answers nothing.
    EXPECT_EQ(CommandMap::defaultCommandMap()->createDataContentHandler("multipart/mixed"), nullptr);
    EXPECT_EQ(MailcapCommandMap().createDataContentHandler("text/plain"), nullptr);

    auto source = std::make_shared<FixedBytes>();
    DataHandler overSource(source);
    EXPECT_EQ(overSource.getContentType(), "multipart/mixed; boundary=z");
    EXPECT_EQ(overSource.getName(), std::nullopt);
    // With no handler, a DataHandler over a source has no content object, yet writeTo still copies
    // the source's bytes.
    EXPECT_EQ(overSource.content(), nullptr);
    VectorOutputStream copied;
    overSource.writeTo(copied);
    EXPECT_EQ(copied.view(), "--z\r\n\r\nA\r\n--z--");

    // A multipart over a source that holds no bytes reads them once.
    auto fromStream = std::dynamic_pointer_cast<MimeMultipart>(MultipartContentHandler().content(source));
    ASSERT_TRUE(fromStream);
    EXPECT_EQ(fromStream->count(), 1u);
    // Despite one-byte reads, the single part between "--z" lines has body "A".
    EXPECT_EQ(fromStream->bodyPart(0)->body().view(), "A");

    auto object = std::make_shared<MimeMultipart>("multipart/signed; boundary=s");
    DataHandler overObject(object, "multipart/signed; boundary=s");
    // Over an object, content returns that same object and there is no data source.
    EXPECT_EQ(overObject.content(), object);
    EXPECT_EQ(overObject.dataSource(), nullptr);
    EXPECT_EQ(overObject.getName(), std::nullopt);

    MimeMessage m = message("Content-Type: text/plain\r\nX: 1\r\ncontent-transfer-encoding: 7bit\r\n\r\nold");
    // replaceContent blanks Content-Type and Content-Transfer-Encoding but keeps X, so three
    // entries remain with one visible. The type falls back to text/plain, and reading goes to the
    // new source.
    m.replaceContent(std::make_shared<DataHandler>(source));
    EXPECT_FALSE(m.carriesOwnBody());
    EXPECT_EQ(m.getContentType(), "text/plain");  // the field is blanked
    EXPECT_EQ(m.headers().size(), 3u);
    EXPECT_EQ(m.headers().enumerate().size(), 1u);
    EXPECT_EQ(test::readAll(*m.getInputStream()), "--z\r\n\r\nA\r\n--z--");
}

TEST(ContentModel, EntityParsedFromBytes) {
    std::string text = "Content-Type: text/plain\n\nline one\n";
    auto bytes = std::make_shared<const std::vector<std::uint8_t>>(text.begin(), text.end());
    // LF-only line ends are enough to end the header block.
    auto part = MimeBodyPart::parse(ByteRange(bytes));
    EXPECT_EQ(part->getContentType(), "text/plain");
    EXPECT_EQ(part->body().view(), "line one\n");
    // Five bytes with no line end become one header entry and leave an empty body.
    auto noBlank = MimeBodyPart::parse(ByteRange(std::make_shared<const std::vector<std::uint8_t>>(5, 'a')));
    EXPECT_EQ(noBlank->headers().size(), 1u);
    EXPECT_EQ(noBlank->body().size, 0u);

    // Nothing is visible at first, yet Content-Type set after Content-Transfer-Encoding still
    // enumerates first, the order withPlaceholders gives.
    MimeBodyPart fresh;
    EXPECT_EQ(fresh.headers().enumerate().size(), 0u);
    fresh.headers().set("Content-Transfer-Encoding", "7bit");
    fresh.headers().set("Content-Type", "application/pgp-signature");
    EXPECT_EQ(fresh.headers().enumerate().front().first, "Content-Type");
}

}  // namespace
}  // namespace mailunwrap
