#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "mime/base64_writer.h"
#include "support/files.h"

namespace mailunwrap {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Encodes `data` handing it over in pieces of `chunk` bytes (0: pieces of
// pseudo-random sizes from 1 to 5000).
std::string encode(const Bytes& data, std::size_t chunk) {
    VectorOutputStream sink;
    Base64Writer writer(sink);
    std::mt19937 rng(7);
    std::size_t pos = 0;
    while (pos < data.size()) {
        std::size_t n = chunk ? chunk : std::uniform_int_distribution<std::size_t>(1, 5000)(rng);
        n = std::min(n, data.size() - pos);
        writer.write(data.data() + pos, n);
        pos += n;
    }
    writer.flush();
    return std::string(sink.view());
}

// Decodes with Python's strict decoder, which knows nothing of our code.
Bytes pythonDecode(const std::string& encoded) {
    test::TempDir dir;
    std::string in = dir.path() + "/in";
    test::writeFile(in, encoded);
    std::string cmd =
        "python3 -c 'import sys,base64; d=sys.stdin.buffer.read(); "
        "sys.stdout.buffer.write(base64.b64decode(d.replace(b\"\\r\\n\", b\"\"), validate=True))' < " + in;
    const test::ShellOutput decoded = test::shellOutput(cmd);
    EXPECT_EQ(decoded.status, 0) << "decoder refused the output";
    return Bytes(decoded.out.begin(), decoded.out.end());
}

Bytes randomBytes(std::size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    Bytes b(n);
    for (auto& x : b) x = static_cast<std::uint8_t>(rng());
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
        Bytes in(c.in.begin(), c.in.end());
        EXPECT_EQ(encode(in, 1), c.out) << c.in.size();
        EXPECT_EQ(encode(in, 1 << 20), c.out) << c.in.size();
    }
}

TEST(Base64Writer, RandomContentDecodesBackWhateverTheChunking) {
    for (std::size_t size : {1u, 2u, 55u, 56u, 57u, 58u, 114u, 1000u, 300001u}) {
        Bytes data = randomBytes(size, static_cast<unsigned>(size));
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
        EXPECT_EQ(pythonDecode(whole), data) << size;
    }
}

}  // namespace
}  // namespace mailunwrap
