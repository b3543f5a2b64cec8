#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "mime/qp_writer.h"
#include "mime/writer_test_support.h"
#include "support/files.h"

namespace mailunwrap {
namespace {

std::string encode(std::string_view data, std::size_t chunk) { return test::encodeInPieces<QPWriter>(data, chunk, 11); }

// Python's quoted-printable decoder.
constexpr const char* kPythonDecoder =
    "import sys, quopri\n"
    "sys.stdout.buffer.write(quopri.decodestring(sys.stdin.buffer.read()))\n";

// The content with every CR, lone LF and CR LF turned into CR LF.
std::string canonicalLineBreaks(const std::string& s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\r' || s[i] == '\n') {
            out += "\r\n";
            if (s[i] == '\r' && i + 1 < s.size() && s[i + 1] == '\n') ++i;
        } else {
            out += s[i];
        }
    }
    return out;
}

TEST(QPWriter, ExactOutputs) {
    const std::string a72(72, 'a'), a73(73, 'a'), a74(74, 'a'), a75(75, 'a');
    struct Case {
        std::string in, out;
    } cases[] = {
        {"", ""},
        {"Hello, world!~", "Hello, world!~"},
        {"a=b", "a=3Db"},
        {"a\tb", "a=09b"},
        {std::string("\x00\x1b\x7f\x80\xff", 5), "=00=1B=7F=80=FF"},
        // Spaces: literal inside a line, escaped before a break and at the end.
        {"a b", "a b"},
        {"a  b", "a  b"},
        {"a ", "a=20"},
        {"a  ", "a =20"},
        {"a \r\nb", "a=20\r\nb"},
        {"a \nb", "a=20\r\nb"},
        {"a \rb", "a=20\r\nb"},
        {"a\t\r\n", "a=09\r\n"},
        // Line breaks: CR, lone LF and CR LF all become CR LF.
        {"x\ry", "x\r\ny"},
        {"x\ny", "x\r\ny"},
        {"x\r\ny\r\n", "x\r\ny\r\n"},
        {"\n\r", "\r\n\r\n"},
        {"\r\r\n\n", "\r\n\r\n\r\n"},
        // Soft breaks keep every line, with its "=", within 76 characters.
        {a75, a75},
        {a75 + "b", a75 + "=\r\nb"},
        {a75 + "\r\n" + a75, a75 + "\r\n" + a75},
        {a72 + "=", a72 + "=3D"},
        {a73 + "=", a73 + "=\r\n=3D"},
        {a74 + " ", a74 + "=\r\n=20"},
        {a74 + " b", a74 + " =\r\nb"},
        {a73 + " \r\n", a73 + "=\r\n=20\r\n"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(encode(c.in, 1), c.out) << c.in;
        EXPECT_EQ(encode(c.in, 1 << 20), c.out) << c.in;
    }
}

TEST(QPWriter, RandomContentDecodesBackWhateverTheChunking) {
    std::mt19937 rng(3);
    // Mostly text with long lines, some spaces and tabs near line ends, and
    // stray control and high bytes.
    const std::string alphabet = std::string("abcdefghij=   \t\r\n\n\r.") + std::string("\x00\x80\xff", 3);
    for (std::size_t size : {1u, 100u, 5000u, 200000u}) {
        std::string data;
        for (std::size_t i = 0; i < size; ++i) {
            std::size_t k = rng() % 100;
            data += k < 80 ? alphabet[rng() % 13] : alphabet[rng() % alphabet.size()];
        }
        std::string whole = encode(data, 1 << 20);
        EXPECT_EQ(encode(data, 1), whole) << size;
        EXPECT_EQ(encode(data, 0), whole) << size;

        std::size_t pos = 0;
        while (pos <= whole.size()) {
            std::size_t eol = whole.find("\r\n", pos);
            std::string line = whole.substr(pos, eol == std::string::npos ? std::string::npos : eol - pos);
            EXPECT_LE(line.size(), 76u);
            if (!line.empty()) {
                EXPECT_TRUE(line.back() != ' ' && line.back() != '\t') << line;
            }
            EXPECT_EQ(line.find('\r'), std::string::npos);
            EXPECT_EQ(line.find('\n'), std::string::npos);
            if (eol == std::string::npos) break;
            pos = eol + 2;
        }
        const test::ShellOutput decoded = test::pythonOutput(kPythonDecoder, whole);
        EXPECT_EQ(decoded.status, 0);
        EXPECT_EQ(decoded.out, canonicalLineBreaks(data)) << size;
    }
}

}  // namespace
}  // namespace mailunwrap
