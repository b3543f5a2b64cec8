#include <gtest/gtest.h>

#include "base/failures.h"
#include "mime/mime_test_streams.h"
#include "mime/transfer_decoding.h"
#include "support/failure_report.h"

namespace mailunwrap {
namespace {

using test::ChunkedStream;

std::string decode(const std::string& encoding, const std::string& input, std::size_t chunk) {
    auto in = decodeStream(std::make_unique<ChunkedStream>(input, chunk), encoding);
    return test::readAll(*in);
}

// Reads through a one-byte source and through one large block, reading the
// output one byte and many bytes at a time; every way must agree.
void expectDecodes(const std::string& encoding, const std::string& input, const std::string& expected) {
    for (std::size_t chunk : {std::size_t{1}, std::size_t{1} << 20}) {
        EXPECT_EQ(decode(encoding, input, chunk), expected) << encoding << " chunk " << chunk << ": " << input;
        auto in = decodeStream(std::make_unique<ChunkedStream>(input, chunk), encoding);
        std::string bytewise;
        for (int b; (b = in->readByte()) >= 0;) bytewise += static_cast<char>(b);
        EXPECT_EQ(bytewise, expected) << encoding << " bytewise: " << input;
    }
}

std::string failure(const std::string& encoding, const std::string& input) {
    return test::failureMessage<TransferDecodingFailure>([&] { decode(encoding, input, 1); });
}

TEST(Base64Decoding, DecodesSkippingForeignBytes) {
    const std::pair<const char*, const char*> cases[] = {
        {"", ""},
        {"VmVyc2lvbjogMQ==", "Version: 1"},
        {"VmVy\r\nc2lv bjog\tMQ==\r\n", "Version: 1"},
        {"QUJD", "ABC"},
        {"QUI=", "AB"},
        {"QQ==", "A"},
        {"QQ==QUJD", "AABC"},
        {"!!Q*U-J.D\x80", "ABC"},
    };
    for (const auto& [in, out] : cases) expectDecodes("base64", in, out);
    std::string binary;
    for (int i = 0; i < 256; ++i) binary += static_cast<char>(i);
    expectDecodes(
        "BASE64",
        "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8gISIjJCUmJygpKissLS4vMDEyMzQ1Njc4OTo7PD0+P0BBQkNERUZHSElKS0xNTk9QUVJTVFVWV1hZWltcXV5fYGFiY2RlZmdoaWprbG1ub3BxcnN0dXZ3eHl6e3x9fn+AgYKDhIWGh4iJiouMjY6PkJGSk5SVlpeYmZqbnJ2en6ChoqOkpaanqKmqq6ytrq+wsbKztLW2t7i5uru8vb6/wMHCw8TFxsfIycrLzM3Oz9DR0tPU1dbX2Nna29zd3t/g4eLj5OXm5+jp6uvs7e7v8PHy8/T19vf4+fr7/P3+/w==",
        binary);
}

TEST(Base64Decoding, MalformedInputFailsWhileRead) {
    const char* prefix = "BASE64Decoder: Error in encoded stream: ";
    for (const char* bad : {"Q", "QU", "QUJ", "=QUJ", "Q=JD", "QU=D", "QUJDQ"}) {
        std::string message = failure("base64", bad);
        EXPECT_EQ(message.rfind(prefix, 0), 0u) << bad << ": " << message;
    }
    // Opening succeeds; the failure comes with the read.
    auto in = decodeStream(std::make_unique<ChunkedStream>("QUJDQ"), std::string("base64"));
    std::uint8_t buf[3];
    EXPECT_EQ(readUpTo(*in, buf, 3), 3u);
    EXPECT_THROW(in->read(buf, 1), TransferDecodingFailure);
}

TEST(QuotedPrintableDecoding, Lenient) {
    const std::pair<const char*, const char*> cases[] = {
        {"plain text", "plain text"},
        {"caf=C3=A9 =3d =3D", "caf\xc3\xa9 = ="},
        {"soft=\r\nbreak=\nand=\rmore", "softbreakandmore"},
        {"=XY =4 =", "=XY =4 ="},
        {"=4=41", "=4A"},
        {"trailing   \r\nspaces \nand\ttabs\t\r\n", "trailing\r\nspaces\nand\ttabs\t\r\n"},
        {"end spaces  ", "end spaces  "},
        {"  \r  \r\n", "\r\r\n"},
        {"a = \r\nb", "a =\r\nb"},
    };
    for (const auto& [in, out] : cases) expectDecodes("quoted-printable", in, out);
    // A long run of spaces is counted, not stored.
    expectDecodes("Quoted-Printable", std::string(3'000'000, ' ') + "x", std::string(3'000'000, ' ') + "x");
    expectDecodes("quoted-printable", std::string(3'000'000, ' ') + "\n", "\n");
}

TEST(UUDecoding, BeginToEnd) {
    const std::string body = "begin 644 v.txt\n*5F5R<VEO;CH@,0``\n`\nend\nignored";
    for (const char* name : {"uuencode", "x-uuencode", "X-UUE"}) expectDecodes(name, body, "Version: 1");
    expectDecodes("uuencode", "preamble\r\nbegin 600 x\r\n#86)C\r\nend\r\n", "abc");
    expectDecodes("uuencode", "begin 600 x\rend\r", "");
}

TEST(UUDecoding, MalformedInputFailsWhileRead) {
    for (const char* bad :
         {"", "no begin line\n", "begin 644 x\n#86)C\n", "begin 644 x\n*5F5R\nend\n", "begin 644 x\n`\nnot end\n"}) {
        std::string message = failure("uuencode", bad);
        EXPECT_EQ(message.rfind("UUDecoder: ", 0), 0u) << bad << ": " << message;
    }
    // A hostile line is skipped over, not stored.
    // NOLINTNEXTLINE(bugprone-string-constructor): its 20 MB are the point
    EXPECT_EQ(failure("uuencode", std::string(20'000'000, 'z')), "UUDecoder: Missing begin");
}

TEST(TransferEncodingNames, FirstTokenAndUnknownNames) {
    const std::pair<const char*, const char*> names[] = {
        {"base64", "base64"},  {"  BASE64  ", "BASE64"},    {"(comment) quoted-printable (more)", "quoted-printable"},
        {"7bit; x=y", "7bit"}, {"\"quoted\" 8bit", "8bit"}, {" \"only quoted\" ", "\"only quoted\""},
    };
    for (const auto& [value, name] : names) EXPECT_EQ(encodingName(value), name) << value;
    for (const char* value : {"(open base64", "\"open"}) {
        try {
            encodingName(value);
            ADD_FAILURE() << value;
        } catch (const MimeFailure&) {
            ADD_FAILURE() << "tokenising failure must be an I/O failure";
        } catch (const IOFailure& e) {
            EXPECT_TRUE(e.message() == "Unbalanced comments" || e.message() == "Unbalanced quoted string");
        }
    }
    for (const char* identity : {"7bit", "8BIT", "Binary"}) expectDecodes(identity, "=41 QQ==", "=41 QQ==");
    try {
        decodeStream(std::make_unique<ChunkedStream>("x"), std::string("x-custom"));
        FAIL();
    } catch (const IOFailure& e) {
        EXPECT_EQ(e.report(), "mailunwrap::IOFailure: Unknown encoding: x-custom");
    }
}

}  // namespace
}  // namespace mailunwrap
