/*
 * Tests decompressingStream, the factory that turns an algorithm number and an input stream into a
 * stream of the original data; going by compressed(), 0 passes the data through, 1 is raw deflate,
 * 2 is zlib and 3 is bzip2. Bodies are built with zlib and libbz2, wrapped in a MemoryInputStream
 * (optionally throttled by OneByteInputStream), and drained with readAll. Failures are compared
 * through failureOf, which turns a thrown Failure into its report string. The tests cover round
 * trips under any chunking, every zlib window size, empty input, bytes after the stream, damaged
 * data and the bzip2 signature.
 */
#include <bzlib.h>
#include <zlib.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/failures.h"
#include "compress/decompression.h"

namespace mailunwrap {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Hands out at most one octet per read, as a slow producer would.
class OneByteInputStream : public InputStream {
public:
    explicit OneByteInputStream(std::unique_ptr<InputStream> in) : in_(std::move(in)) {}
    // Asks the wrapped stream for one octet whatever size was requested, and passes on its count,
    // including 0 at the end.
    std::size_t read(std::uint8_t* buf, std::size_t) override { return in_->read(buf, 1); }

private:
    std::unique_ptr<InputStream> in_;
};

// Builds a little over 300000 octets, far more than the largest 65536-octet read here; the
// multiplier scatters the numbers so that lines differ.
Bytes sampleText() {
    std::string s;
    for (int i = 0; s.size() < 300000; ++i) {
        s += "Line " + std::to_string(i * 7919 % 100003) + " of the sample text, with some repetition.\r\n";
    }
    return Bytes(s.begin(), s.end());
}

// Negative windowBits gives raw deflate with no header or trailer, positive gives a zlib wrapper.
// Sizing the output with deflateBound lets a single Z_FINISH call end the stream.
Bytes deflateData(const Bytes& in, int windowBits) {
    z_stream z{};
    EXPECT_EQ(deflateInit2(&z, 6, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY), Z_OK);
    Bytes out(deflateBound(&z, in.size()));
    z.next_in = const_cast<std::uint8_t*>(in.data());
    z.avail_in = static_cast<uInt>(in.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

Bytes bzip2Data(const Bytes& in) {
    // Room for the input plus 1% plus 1000 octets: 300000 octets of input give 304000.
    Bytes out(in.size() + in.size() / 100 + 1000);
    unsigned len = static_cast<unsigned>(out.size());
    char none = 0;
    // An empty vector's data() may be null, so a pointer to a local octet is passed instead.
    char* source = in.empty() ? &none : const_cast<char*>(reinterpret_cast<const char*>(in.data()));
    EXPECT_EQ(BZ2_bzBuffToBuffCompress(reinterpret_cast<char*>(out.data()), &len, source,
                                       static_cast<unsigned>(in.size()), 9, 0, 0),
              BZ_OK);
    out.resize(len);
    return out;
}

Bytes compressed(int algorithm, const Bytes& in) {
    switch (algorithm) {
    // zlib's convention: a negative window size asks for raw deflate.
    case 1: return deflateData(in, -MAX_WBITS);
    case 2: return deflateData(in, MAX_WBITS);
    case 3: return bzip2Data(in);
    default: return in;
    }
}

// Reads everything, `chunk` octets at a time.
Bytes readAll(InputStream& in, std::size_t chunk) {
    Bytes out, buf(chunk);
    while (std::size_t n = in.read(buf.data(), chunk)) out.insert(out.end(), buf.data(), buf.data() + n);
    return out;
}

// The failure's report, or "" when reading succeeded.
std::string failureOf(int algorithm, const Bytes& body) {
    try {
        auto s = decompressingStream(algorithm, std::make_unique<MemoryInputStream>(body.data(), body.size()));
        readAll(*s, 4096);
        return "";
    } catch (const Failure& f) {
        return f.report();
    }
}

TEST(DecompressStream, EachAlgorithmRestoresTheDataWhateverTheChunking) {
    const Bytes text = sampleText();
    for (int algorithm : {0, 1, 2, 3}) {
        SCOPED_TRACE(algorithm);
        Bytes body = compressed(algorithm, text);
        {
            auto s = decompressingStream(algorithm, std::make_unique<MemoryInputStream>(body.data(), body.size()));
            EXPECT_EQ(readAll(*s, 65536), text);
            // A further read after the end still returns 0; body only serves as a writable buffer.
            EXPECT_EQ(s->read(body.data(), 1), 0u);  // stays at the end
        }
        // The slow pass runs only for the compressed algorithms.
        if (algorithm == 0) continue;
        // Input trickling in one octet at a time, output taken in odd sizes.
        auto slow = std::make_unique<OneByteInputStream>(std::make_unique<MemoryInputStream>(body.data(), body.size()));
        auto s = decompressingStream(algorithm, std::move(slow));
        EXPECT_EQ(readAll(*s, 1), text);
    }
}

TEST(DecompressStream, ZlibDataOfEveryWindowSize) {
    const Bytes text = sampleText();
    // Each window size from 9 to 15 bits is recorded in the zlib header, so each must be accepted.
    for (int bits = 9; bits <= MAX_WBITS; ++bits) {
        SCOPED_TRACE(bits);
        Bytes body = deflateData(text, bits);
        auto s = decompressingStream(2, std::make_unique<MemoryInputStream>(body.data(), body.size()));
        EXPECT_EQ(readAll(*s, 65536), text);
    }
}

TEST(DecompressStream, EmptyDataAndDataAfterTheCompressedStream) {
    for (int algorithm : {1, 2, 3}) {
        SCOPED_TRACE(algorithm);
        EXPECT_TRUE([&] {
            // Compressing empty input still makes a complete stream, which must read as no data.
            Bytes body = compressed(algorithm, {});
            return readAll(
                       *decompressingStream(algorithm, std::make_unique<MemoryInputStream>(body.data(), body.size())),
                       100)
                .empty();
        }());
        // Octets after the end of the compressed stream are not data.
        const Bytes text = {'h', 'e', 'l', 'l', 'o'};
        Bytes body = compressed(algorithm, text);
        const char trailer[] = "\xA3\x01not compressed at all";
        // sizeof - 1 leaves out the string's closing NUL.
        body.insert(body.end(), trailer, trailer + sizeof trailer - 1);
        // Reading 3 octets at a time must stop exactly after "hello" and ignore the trailer.
        EXPECT_EQ(
            readAll(*decompressingStream(algorithm, std::make_unique<MemoryInputStream>(body.data(), body.size())), 3),
            text);
    }
}

TEST(DecompressStream, DamagedData) {
    const Bytes text = sampleText();
    auto truncated = [&](int algorithm) {
        Bytes b = compressed(algorithm, text);
        b.resize(b.size() / 2);
        return b;
    };
    auto corrupt = [&](int algorithm, std::size_t at) {
        Bytes b = compressed(algorithm, text);
        // XOR with 0x55 flips four bits of the octet at that offset.
        b[at] ^= 0x55;
        return b;
    };
    Bytes zlibBadHeader = compressed(2, text);
    // The two header octets must form a multiple of 31, and changing the second by 1 breaks that.
    zlibBadHeader[1] ^= 0x01;  // header check fails
    Bytes zlibBadCheck = compressed(2, text);
    zlibBadCheck.back() ^= 0x01;  // Adler-32 of the data differs
    Bytes zlibNoCheck = compressed(2, text);
    // Drops half of the four-octet check value at the end.
    zlibNoCheck.resize(zlibNoCheck.size() - 2);
    // A header that is a multiple of 31 but names another method, a window
    // over 32 KiB or a preset dictionary.
    auto zlibHeader = [&](std::uint8_t cmf, std::uint8_t flg) {
        Bytes b = compressed(2, text);
        flg &= 0xe0;
        // Keeps the top three bits of flg and raises the low five until the pair is a multiple of
        // 31: cmf 0x78, flg 0xbc gives 0xa0, 0x78a0 % 31 is 4, and adding 27 gives 0xbb.
        flg = static_cast<std::uint8_t>(flg + (31 - (cmf << 8 | flg) % 31) % 31);
        b[0] = cmf;
        b[1] = flg;
        return b;
    };

    struct Case {
        const char* name;
        int algorithm;
        Bytes body;
        // Only the start of the report is compared, so any detail after it may vary.
        std::string report;  // a prefix of the expected report
    } cases[] = {
        {"truncated raw deflate", 1, truncated(1), "mailunwrap::EndOfInputFailure: Unexpected end of ZIP input stream"},
        {"truncated zlib", 2, truncated(2), "mailunwrap::EndOfInputFailure: Unexpected end of ZIP input stream"},
        {"zlib without its check value", 2, zlibNoCheck,
         "mailunwrap::EndOfInputFailure: Unexpected end of ZIP input stream"},
        {"empty zlib", 2, {}, "mailunwrap::EndOfInputFailure: Unexpected end of ZIP input stream"},
        {"zlib with a bad header", 2, zlibBadHeader, "mailunwrap::IOFailure: incorrect header check"},
        {"zlib with a bad check value", 2, zlibBadCheck, "mailunwrap::IOFailure: incorrect data check"},
        {"zlib with method 9", 2, zlibHeader(0x79, 0x9c), "mailunwrap::IOFailure: unknown compression method"},
        {"zlib with a 64 KiB window", 2, zlibHeader(0x88, 0x9c), "mailunwrap::IOFailure: invalid window size"},
        {"zlib with a preset dictionary", 2, zlibHeader(0x78, 0xbc),
         "mailunwrap::IOFailure: preset dictionary required"},
        // "a", then a copy from 2 octets back.
        {"raw deflate reaching back before its start", 1, Bytes{0x4b, 0x04, 0x42, 0x00},
         "mailunwrap::IOFailure: invalid distance too far back"},
        {"zlib header cut short", 2, Bytes{0x78}, "mailunwrap::EndOfInputFailure: Unexpected end of ZIP input stream"},
        {"raw deflate with a bad block type", 1, Bytes{0x07, 0x00}, "mailunwrap::IOFailure: invalid deflate block"},
        {"bzip2 with a damaged block", 3, corrupt(3, 200), "mailunwrap::IOFailure: CRC Error"},
        {"bzip2 with a damaged stream check", 3, corrupt(3, compressed(3, text).size() - 2),
         "mailunwrap::IOFailure: CRC Error"},
        {"truncated bzip2", 3, truncated(3), "mailunwrap::IOFailure: CRC Error"},
        {"bzip2 header only", 3, Bytes{'B', 'Z', 'h', '9'}, "mailunwrap::IOFailure: CRC Error"},
        {"empty bzip2", 3, {}, "mailunwrap::IOFailure: CRC Error"},
        {"algorithm 4", 4, compressed(2, text), "mailunwrap::OpenPgpFailure: can't recognise compression algorithm: 4"},
        {"algorithm 110", 110, {}, "mailunwrap::OpenPgpFailure: can't recognise compression algorithm: 110"},
    };
    // Truncated, header-only and empty bzip2 are all expected to report "CRC Error" rather than an
    // end of input.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string report = failureOf(c.algorithm, c.body);
        // Taking a prefix of the actual report makes a report shorter than expected fail the check
        // too.
        EXPECT_EQ(report.substr(0, c.report.size()), c.report) << report;
    }
}

TEST(DecompressStream, Bzip2Signature) {
    const Bytes text = sampleText();
    Bytes body = bzip2Data(text);
    // Not "BZ": refused as soon as the stream is made.
    for (auto [first, second] : {std::pair{'B', 'X'}, {'X', 'Z'}, {'\x78', '\x9c'}}) {
        Bytes b = body;
        b[0] = static_cast<std::uint8_t>(first);
        b[1] = static_cast<std::uint8_t>(second);
        try {
            decompressingStream(3, std::make_unique<MemoryInputStream>(b.data(), b.size()));
            ADD_FAILURE() << "accepted " << first << second;
        } catch (const OpenPgpFailure& f) {
            EXPECT_EQ(f.report(),
                      "mailunwrap::OpenPgpFailure: I/O problem with stream: "
                      "mailunwrap::IOFailure: Not a BZIP2 marked stream");
        }
    }
    // "BZ" with a wrong "h" or block-size digit: empty data.
    for (auto [h, digit] : {std::pair{'h', '0'}, {'h', 'a'}, {'H', '9'}, {'0', '9'}}) {
        Bytes b = body;
        b[2] = static_cast<std::uint8_t>(h);
        b[3] = static_cast<std::uint8_t>(digit);
        EXPECT_TRUE(
            readAll(*decompressingStream(3, std::make_unique<MemoryInputStream>(b.data(), b.size())), 100).empty())
            << h << digit;
    }
}

}  // namespace
}  // namespace mailunwrap
