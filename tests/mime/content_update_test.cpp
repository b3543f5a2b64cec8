#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/failures.h"
#include "mime/content_update.h"
#include "mime/data_handler.h"
#include "mime/media_type.h"
#include "mime/mime_charset.h"
#include "mime/mime_message.h"
#include "mime/mime_multipart.h"
#include "mime/mime_part.h"
#include "mime/mime_part_data_source.h"
#include "mime/multipart_content_handler.h"
#include "mime_test_sources.h"
#include "support/pgp_mime_builder.h"

namespace mailunwrap {
namespace {

using test::MultipartOnlyMap;
using Source = test::TestSource;
SharedBytes bytesOf(const std::string& s) { return test::sharedBytesOf(s); }

class ContentUpdate : public test::WithMultipartRegistry {};

std::vector<std::string> visibleTexts(const HeaderBlock& headers) {
    std::vector<std::string> out;
    for (const HeaderBlock::Entry& e : headers.entries())
        if (e.visible()) out.push_back(*e.text);
    return out;
}

struct Case {
    const char* name;
    std::string type;
    std::optional<std::string> fileName;
    std::string content;
    std::vector<std::string> fields;  // the new body part's fields afterwards
};

class NewContent : public ContentUpdate, public testing::WithParamInterface<Case> {};

TEST_P(NewContent, GetsTypeAndEncodingFields) {
    const Case& c = GetParam();
    MimeBodyPart part;
    // Content-Transfer-Encoding is set before Content-Type, yet a new body
    // part lists Content-Type first.
    part.replaceContent(std::make_shared<DataHandler>(std::make_shared<Source>(c.content, c.type, c.fileName)));
    updateHeaders(part);
    EXPECT_EQ(visibleTexts(part.headers()), c.fields);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NewContent,
    testing::Values(
        Case{"SignatureArmor",
             "application/pgp-signature",
             "",
             "-----BEGIN PGP SIGNATURE-----\n\nabc\n",
             {"Content-Type: application/pgp-signature", "Content-Transfer-Encoding: 7bit"}},
        Case{"AsciiTextGetsUsAscii",
             "text/plain",
             std::nullopt,
             "hi\r\n",
             {"Content-Type: text/plain; charset=us-ascii", "Content-Transfer-Encoding: 7bit"}},
        Case{"EightBitTextGetsDefaultCharset",
             "TEXT/html",
             std::nullopt,
             "caf\xE9",
             {"Content-Type: TEXT/html; charset=" + defaultMimeCharset(),
              "Content-Transfer-Encoding: quoted-printable"}},
        Case{"CharsetKeptAsWritten",
             "text/plain; CharSet=\"utf-8\"",
             std::nullopt,
             "hi",
             {"Content-Type: text/plain; CharSet=\"utf-8\"", "Content-Transfer-Encoding: 7bit"}},
        Case{
            "ReserialisedWithFolding",
            "text/plain; format=flowed; delsp=yes; x-long-parameter-name=abcdefghijklmnopqrstuvwxyz0123456789",
            std::nullopt,
            "hi",
            {"Content-Type: text/plain; format=flowed; delsp=yes; \r\n\tx-long-parameter-name=abcdefghijklmnopqrstuvwxyz0123456789; "
             "\r\n\tcharset=us-ascii",
             "Content-Transfer-Encoding: 7bit"}},
        Case{"NamedLongLineQuotedPrintable",
             "application/x-thing",
             "a.bin",
             std::string(999, 'a'),
             {"Content-Type: application/x-thing", "Content-Transfer-Encoding: quoted-printable"}},
        Case{"UnnamedLongLineBase64",
             "application/x-thing",
             std::nullopt,
             std::string(999, 'a'),
             {"Content-Type: application/x-thing", "Content-Transfer-Encoding: base64"}},
        Case{
            "Rfc822IsComposite", "message/rfc822", std::nullopt, "A: b\r\n\r\n\xFF", {"Content-Type: message/rfc822"}}),
    [](const testing::TestParamInfo<Case>& param) { return std::string(param.param.name); });

TEST_F(ContentUpdate, UnreadableContentNamedGoesBase64UnnamedUsesWhatWasRead) {
    // Text whose reading fails after 4 ASCII bytes: named content cannot be
    // delivered, unnamed content is judged by the bytes seen.
    for (auto [name, expected] :
         {std::pair<std::optional<std::string>, std::string>{"", "base64"}, {std::nullopt, "7bit"}}) {
        MimeBodyPart part;
        part.replaceContent(std::make_shared<DataHandler>(std::make_shared<Source>("abcd\xFF", "text/plain", name, 4)));
        EXPECT_NO_THROW(updateHeaders(part));
        EXPECT_EQ(part.headers().firstValue("Content-Transfer-Encoding"), expected);
    }
}

TEST_F(ContentUpdate, ExistingFieldsStay) {
    MimeBodyPart part;
    part.replaceContent(std::make_shared<DataHandler>(std::make_shared<Source>("\xFF", "text/plain")));
    part.headers().set("Content-Transfer-Encoding", "8bit");
    part.headers().set("Content-Type", "text/x-mine");
    updateHeaders(part);
    EXPECT_EQ(visibleTexts(part.headers()),
              (std::vector<std::string>{"Content-Type: text/x-mine", "Content-Transfer-Encoding: 8bit"}));
}

TEST_F(ContentUpdate, OwnBodyKeepsFieldsButIsChecked) {
    std::shared_ptr<MimeBodyPart> plain = MimeBodyPart::parse(ByteRange(bytesOf("X-A: 1\n\n\xFF")));
    updateHeaders(*plain);
    EXPECT_EQ(visibleTexts(plain->headers()), std::vector<std::string>{"X-A: 1"});

    // The type is parsed and multipart content split even though the fields
    // will not change.
    std::shared_ptr<MimeBodyPart> badType = MimeBodyPart::parse(ByteRange(bytesOf("Content-Type: text\n\nx")));
    EXPECT_THROW(updateHeaders(*badType), HeaderSyntaxFailure);
    std::shared_ptr<MimeBodyPart> nested = MimeBodyPart::parse(ByteRange(bytesOf(
        "Content-Type: multipart/mixed; boundary=o\n\n--o\nContent-Type: multipart/mixed; boundary=i\n\nnone\n--o--\n")));
    try {
        updateHeaders(*nested);
        FAIL() << "no failure";
    } catch (const MimeFailure& e) {
        EXPECT_EQ(e.report(), "mailunwrap::MimeFailure: Missing start boundary");
    }
}

TEST_F(ContentUpdate, MultipartObjectUpdatesItsParts) {
    auto multipart = std::make_shared<MimeMultipart>("multipart/signed; boundary=x");
    multipart->addBodyPart(MimeBodyPart::parse(ByteRange(bytesOf("X-A: 1\n\nbody"))));
    auto second = std::make_shared<MimeBodyPart>();
    second->replaceContent(
        std::make_shared<DataHandler>(std::make_shared<Source>("sig\n", "application/pgp-signature", "")));
    multipart->addBodyPart(second);
    MimeBodyPart outer;
    outer.replaceContent(std::make_shared<DataHandler>(multipart, multipart->getContentType()));
    updateHeaders(outer);
    EXPECT_EQ(visibleTexts(outer.headers()), std::vector<std::string>{"Content-Type: multipart/signed; boundary=x"});
    EXPECT_EQ(visibleTexts(multipart->bodyPart(0)->headers()), std::vector<std::string>{"X-A: 1"});
    EXPECT_EQ(visibleTexts(second->headers()),
              (std::vector<std::string>{"Content-Type: application/pgp-signature", "Content-Transfer-Encoding: 7bit"}));
}

// Decrypted entities nested deep, put into a message as the rebuild does.
// The walk over multipart content stops at the 101st level, before that
// level is split (a crash, or time growing with the square of the depth,
// before); message/rfc822 content is never walked, at any depth.
TEST_F(ContentUpdate, NestingDepths) {
    using test::Nesting;
    const std::string tooDeep = "mailunwrap::MimeFailure: multipart content nested more than 100 levels deep";
    const std::string unsplittable = "Content-Type: multipart/mixed; boundary=x\r\n\r\nno delimiter\r\n";
    struct {
        Nesting kind;
        std::size_t levels;
        std::optional<std::string> innermost;  // absent: a text part
        std::string failure;                   // empty: the update succeeds
    } cases[] = {
        {Nesting::Multipart, 1, {}, ""},
        {Nesting::Multipart, kMaxMultipartDepth, {}, ""},
        {Nesting::Multipart, kMaxMultipartDepth + 1, {}, tooDeep},
        {Nesting::Multipart, 40000, {}, tooDeep},
        // A level within the limit is split; the first one past it is not.
        {Nesting::Multipart, kMaxMultipartDepth - 1, unsplittable, "mailunwrap::MimeFailure: Missing start boundary"},
        {Nesting::Multipart, kMaxMultipartDepth, unsplittable, tooDeep},
        {Nesting::Rfc822, 1, {}, ""},
        {Nesting::Rfc822, kMaxMultipartDepth, {}, ""},
        {Nesting::Rfc822, kMaxMultipartDepth + 1, {}, ""},
        {Nesting::Rfc822, 40000, {}, ""},
    };
    for (const auto& c : cases) {
        const std::string entityBytes =
            c.innermost ? test::nestedEntity(c.kind, c.levels, *c.innermost) : test::nestedEntity(c.kind, c.levels);
        SCOPED_TRACE(std::string(c.kind == Nesting::Multipart ? "multipart/mixed" : "message/rfc822") + ", " +
                     std::to_string(c.levels) + " levels" + (c.innermost ? ", unsplittable innermost" : ""));
        std::shared_ptr<MimeBodyPart> entity = MimeBodyPart::parse(ByteRange(bytesOf(entityBytes)));
        MemoryInputStream in("Content-Type: multipart/encrypted\r\n\r\n");
        MimeMessage message(in);
        message.replaceContent(std::make_shared<DataHandler>(std::make_shared<MimePartDataSource>(*entity)));
        try {
            updateHeaders(message);
            EXPECT_EQ(c.failure, "");
            EXPECT_EQ(message.headers().firstValue("Content-Type"), entity->headers().firstValue("Content-Type"));
        } catch (const MimeFailure& e) {
            EXPECT_EQ(e.report(), c.failure);
        }
    }
}

class RecordingMessage : public MimeMessage {
public:
    using MimeMessage::MimeMessage;
    void updateMessageID() override { versionAtHook = headers().firstValue("MIME-Version"); }
    std::optional<std::string> versionAtHook;
};

TEST_F(ContentUpdate, SaveSetsMimeVersionThenCallsTheHook) {
    struct {
        std::string headers;
        std::vector<std::string> after;
    } cases[] = {
        {"Content-Type: text/plain\r\nSubject: s\r\n",
         {"Subject: s", "Content-Type: text/plain; charset=us-ascii", "Content-Transfer-Encoding: 7bit",
          "MIME-Version: 1.0"}},
        {"Mime-Version: 1.0 (produced by X)\r\nContent-Type: text/plain\r\nMIME-VERSION: 2\r\n",
         {"Mime-Version: 1.0", "Content-Type: text/plain; charset=us-ascii", "Content-Transfer-Encoding: 7bit"}},
    };
    for (const auto& c : cases) {
        const std::string input = c.headers + "\r\nbody";
        MemoryInputStream in(input);
        RecordingMessage message(in);
        message.replaceContent(std::make_shared<DataHandler>(std::make_shared<Source>("hi", "text/plain")));
        message.headers().remove("Content-Type");
        saveChanges(message);
        std::vector<std::string> texts = visibleTexts(message.headers());
        // The replaced Content-Type keeps the position of the first one.
        std::vector<std::string> expected = c.after;
        if (c.headers.rfind("Content-Type", 0) == 0)
            expected = {"Content-Type: text/plain; charset=us-ascii", "Subject: s", "Content-Transfer-Encoding: 7bit",
                        "MIME-Version: 1.0"};
        EXPECT_EQ(texts, expected);
        EXPECT_EQ(message.versionAtHook, "1.0");
    }
}

}  // namespace
}  // namespace mailunwrap
