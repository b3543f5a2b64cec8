/*
 * Unit tests for the pieces the rebuild installs around MIME parsing. MyCommandMap hands out a
 * fresh MultipartContentHandler for each parsable multipart type and null otherwise. Installed as
 * the default registry, it lets a DataHandler turn a ByteArrayDataSource into a MimeMultipart
 * whose parts share the source's bytes. ByteArrayDataSource is read-only with independent input
 * streams, and FixedIdMessage never adds or changes a Message-ID.
 */
#include <gtest/gtest.h>

#include "base/failures.h"
#include "mime/data_handler.h"
#include "mime/mime_multipart.h"
#include "mime/multipart_content_handler.h"
#include "rebuild/byte_array_data_source.h"
#include "rebuild/fixed_id_message.h"
#include "rebuild/my_command_map.h"

namespace mailunwrap {
namespace {

// Wraps a string in the shared immutable byte vector that data sources and parsed parts refer to.
SharedBytes bytesOf(const std::string& s) {
    return std::make_shared<const std::vector<std::uint8_t>>(s.begin(), s.end());
}

// Reads until readByte returns a negative value, which marks the end of the stream.
std::string readAll(InputStream& in) {
    std::string out;
    for (int b; (b = in.readByte()) >= 0;) out += static_cast<char>(b);
    return out;
}

// The accepted types cover letter case, quoted parameters containing spaces, a comment and
// whitespace around the slash. The rejected ones cover a missing subtype, an empty string, a
// parameter without a value and an unclosed comment.
TEST(MyCommandMap, MultipartTypesGetTheMultipartHandler) {
    MyCommandMap map;
    for (const char* type : {"multipart/signed", "MULTIPART/Mixed", "multipart/alternative; boundary=\"x y\"",
                             "multipart/x-anything", " multipart (c) / related"}) {
        auto handler = map.createDataContentHandler(type);
        EXPECT_TRUE(std::dynamic_pointer_cast<MultipartContentHandler>(handler)) << type;
        EXPECT_NE(map.createDataContentHandler(type), handler) << "a new handler per call: " << type;
    }
    for (const char* type : {"text/plain", "application/pgp-signature", "message/rfc822", "multipart", "",
                             "multipart/mixed; boundary", "multipart/mixed (unclosed"})
        EXPECT_EQ(map.createDataContentHandler(type), nullptr) << type;
}

TEST(MyCommandMap, InstalledRegistryServesDataHandlers) {
    // The previous default is saved so that later tests see the registry they started with.
    auto previous = CommandMap::defaultCommandMap();
    CommandMap::setDefaultCommandMap(std::make_shared<MyCommandMap>());
    auto source = std::make_shared<ByteArrayDataSource>(bytesOf("--s\r\n\r\none\r\n--s\r\n\r\ntwo\r\n--s--\r\n"),
                                                        "multipart/signed; boundary=s");
    // dynamic_pointer_cast yields null when the content is not a MimeMultipart, which the ASSERT
    // below catches.
    auto content = std::dynamic_pointer_cast<MimeMultipart>(DataHandler(source).content());
    // Restored before the assertions, so a failing ASSERT cannot leave MyCommandMap installed for
    // other tests.
    CommandMap::setDefaultCommandMap(previous);
    ASSERT_TRUE(content);
    // The closing delimiter ends the list, so two delimited sections give two parts and not three.
    ASSERT_EQ(content->count(), 2u);
    // Parts refer to the data source's array; nothing is copied.
    EXPECT_EQ(content->bodyPart(1)->body().bytes.get(), source->array->data());
    EXPECT_EQ(content->bodyPart(1)->body().view(), "two");
}

TEST(MultipartContentHandler, WritesNothingForOtherObjects) {
    // A local ContentObject type that is not a MimeMultipart; the handler must write nothing for
    // it and not throw.
    struct Other : ContentObject {};
    Other other;
    VectorOutputStream out;
    MultipartContentHandler().writeTo(other, "multipart/mixed", out);
    EXPECT_TRUE(out.bytes().empty());
}

TEST(ByteArrayDataSource, ReadOnlyAndRepeatable) {
    SharedBytes bytes = bytesOf("-----BEGIN PGP SIGNATURE-----\n");
    ByteArrayDataSource source(bytes, "application/pgp-signature");
    EXPECT_EQ(source.getContentType(), "application/pgp-signature");
    ASSERT_TRUE(source.getName().has_value());
    EXPECT_EQ(*source.getName(), "");
    EXPECT_EQ(source.array.get(), bytes.get());

    // Each getInputStream call starts a new stream at offset 0, so the second read below sees
    // every byte while the first continues after the byte it consumed.
    auto first = source.getInputStream();
    EXPECT_EQ(first->readByte(), '-');
    auto second = source.getInputStream();
    EXPECT_EQ(readAll(*second), "-----BEGIN PGP SIGNATURE-----\n");
    EXPECT_EQ(readAll(*first), "----BEGIN PGP SIGNATURE-----\n");

    // Reaching FAIL means getOutputStream returned instead of throwing.
    try {
        source.getOutputStream();
        FAIL();
    } catch (const IOFailure& e) {
        // The report is the bare class name, with no message attached.
        EXPECT_EQ(e.report(), "mailunwrap::IOFailure");
    }
    DataHandler handler(std::make_shared<ByteArrayDataSource>(bytes, "text/plain"));
    EXPECT_EQ(handler.getName(), std::string());
    VectorOutputStream out;
    // writeTo copies the source bytes unchanged whatever content type the source declares.
    handler.writeTo(out);
    EXPECT_EQ(out.view(), "-----BEGIN PGP SIGNATURE-----\n");
}

TEST(FixedIdMessage, MessageIdNeverChanges) {
    MemoryInputStream withId("Message-ID: <keep@example.org>\r\nSubject: s\r\n\r\nbody");
    FixedIdMessage a(withId);
    a.updateMessageID();
    EXPECT_EQ(a.headers().firstValue("Message-ID"), "<keep@example.org>");
    EXPECT_EQ(a.body().view(), "body");

    MemoryInputStream withoutId("Subject: s\r\n\r\nbody");
    FixedIdMessage b(withoutId);
    // Called through a MimeMessage reference, so the test covers dispatch through the base type as
    // well.
    MimeMessage& asBase = b;
    asBase.updateMessageID();
    EXPECT_EQ(b.headers().firstValue("Message-ID"), std::nullopt);
    // Only Subject remains, so no Message-ID field was added.
    EXPECT_EQ(b.headers().size(), 1u);
}

}  // namespace
}  // namespace mailunwrap
