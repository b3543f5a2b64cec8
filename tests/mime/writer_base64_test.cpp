#include <gtest/gtest.h>

#include <random>
#include <string>

#include "mime/base64_writer.h"
#include "mime/writer_test_support.h"
#include "support/files.h"

namespace mailunwrap {
namespace {

std::string encode(std::string_view data, std::size_t chunk) {
    return test::encodeInPieces<Base64Writer>(data, chunk, 7);
}

// Python's strict decoder, which knows nothing of our code.
constexpr const char* kPythonDecoder =
    "import sys, base64\n"
    "d = sys.stdin.buffer.read()\n"
    "sys.stdout.buffer.write(base64.b64decode(d.replace(b'\\r\\n', b''), validate=True))\n";

std::string randomBytes(std::size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::string b(n, '\0');
    for (auto& x : b) x = static_cast<char>(rng());
    return b;
}

TEST(Base64Writer, ExactOutputs) {
    const std::string line57(57, 'M');  // "TU1N" repeated: 19 groups
    std::string line76;
    for (int i = 0; i < 19; ++i) line76 += "TU1N";
    struct Case {
        std::string in, out;
    } cases[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {std::string("\xff\xfe\x00", 3), "//4A"},
        // A full line is followed by CR LF, even when it is the last.
        {line57, line76 + "\r\n"},
        {line57 + "M", line76 + "\r\nTQ=="},
        {line57 + line57, line76 + "\r\n" + line76 + "\r\n"},
        // A padded last group that fills the line completes it too.
        {std::string(55, 'M'), line76.substr(0, 72) + "TQ==\r\n"},
        {std::string(56, 'M'), line76.substr(0, 72) + "TU0=\r\n"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(encode(c.in, 1), c.out) << c.in.size();
        EXPECT_EQ(encode(c.in, 1 << 20), c.out) << c.in.size();
    }
}

TEST(Base64Writer, RandomContentDecodesBackWhateverTheChunking) {
    for (std::size_t size : {1u, 2u, 55u, 56u, 57u, 58u, 114u, 1000u, 300001u}) {
        const std::string data = randomBytes(size, static_cast<unsigned>(size));
        std::string whole = encode(data, 1 << 20);
        EXPECT_EQ(encode(data, 1), whole) << size;
        EXPECT_EQ(encode(data, 4), whole) << size;
        EXPECT_EQ(encode(data, 0), whole) << size;

        // Every full line has 76 characters and CR LF; a shorter last line
        // has no CR LF.
        std::size_t pos = 0;
        while (pos < whole.size()) {
            std::size_t eol = whole.find("\r\n", pos);
            if (eol == std::string::npos) {
                EXPECT_LT(whole.size() - pos, 76u);
                break;
            }
            ASSERT_EQ(eol - pos, 76u) << "line at " << pos;
            pos = eol + 2;
        }
        const test::ShellOutput decoded = test::pythonOutput(kPythonDecoder, whole);
        EXPECT_EQ(decoded.status, 0) << "decoder refused the output";
        EXPECT_EQ(decoded.out, data) << size;
    }
}

}  // namespace
}  // namespace mailunwrap
