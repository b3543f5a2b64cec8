// Throughput of the decryption chain on a 100 MB literal: AES-128 CFB with
// the integrity check, zlib inflation and packet framing, against the raw
// speed of the two primitives underneath.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cstring>
#include <string>
#include <vector>

#include <nettle/aes.h>
#include <nettle/sha1.h>

#include "base/failures.h"
#include "compress/decompression.h"
#include "openpgp/bcpg_input_stream.h"
#include "openpgp/plaintext_stream.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
constexpr std::size_t kLiteralSize = 100u << 20;

struct Fixture {
    Bytes literalPacket;  // the literal data packet, header included
    Bytes zlibData;       // that packet compressed
    Bytes encrypted;      // the tag-18 body (after the version octet)
    mailunwrap::SecureBytes sessionBlock;
};

// Mail-like text: words from a small vocabulary, lines of varying length.
Bytes mailText(std::size_t size) {
    static const char* const words[] = {"the",      "message",   "decrypt",       "key",       "Received:", "from",
                                        "delivery", "mail",      "filter",        "of",        "and",       "to",
                                        "a",        "in",        "signature",     "data",      "2024",      "base64",
                                        "quoted",   "printable", "Content-Type:", "text/plain"};
    Bytes out;
    out.reserve(size);
    std::uint32_t x = 12345;
    std::size_t column = 0;
    while (out.size() < size) {
        x = x * 1103515245u + 12345u;
        const char* w = words[(x >> 16) % (sizeof words / sizeof *words)];
        out.insert(out.end(), w, w + std::strlen(w));
        column += std::strlen(w);
        if (column > 60 + (x >> 28)) {
            out.push_back('\r');
            out.push_back('\n');
            column = 0;
        } else {
            out.push_back(' ');
        }
    }
    out.resize(size);
    return out;
}

Bytes zlibCompress(const Bytes& in) {
    uLongf len = compressBound(in.size());
    Bytes out(len);
    compress2(out.data(), &len, in.data(), in.size(), 6);
    out.resize(len);
    return out;
}

const Fixture& fixture() {
    static const Fixture f = [] {
        Fixture out;
        // Literal packet: new format, 5-octet length, binary, no name, no date.
        const Bytes text = mailText(kLiteralSize);
        const std::uint32_t bodyLength = static_cast<std::uint32_t>(text.size() + 6);
        out.literalPacket = {0xCB,
                             0xFF,
                             static_cast<std::uint8_t>(bodyLength >> 24),
                             static_cast<std::uint8_t>(bodyLength >> 16),
                             static_cast<std::uint8_t>(bodyLength >> 8),
                             static_cast<std::uint8_t>(bodyLength),
                             'b',
                             0,
                             0,
                             0,
                             0,
                             0};
        out.literalPacket.insert(out.literalPacket.end(), text.begin(), text.end());
        out.zlibData = zlibCompress(out.literalPacket);

        // Compressed packet of indeterminate length (old format), ZLIB.
        Bytes plain(16, 0x42);
        plain.push_back(0x42);
        plain.push_back(0x42);
        plain.push_back(0xA3);
        plain.push_back(2);
        plain.insert(plain.end(), out.zlibData.begin(), out.zlibData.end());
        plain.push_back(0xD3);
        plain.push_back(0x14);
        sha1_ctx sha1;
        sha1_init(&sha1);
        sha1_update(&sha1, plain.size(), plain.data());
        std::uint8_t hash[SHA1_DIGEST_SIZE];
        sha1_digest(&sha1, sizeof hash, hash);
        plain.insert(plain.end(), hash, hash + sizeof hash);

        out.sessionBlock = {7};
        unsigned sum = 0;
        for (int i = 0; i < 16; ++i) {
            out.sessionBlock.push_back(static_cast<std::uint8_t>(i * 29 + 3));
            sum += out.sessionBlock.back();
        }
        out.sessionBlock.push_back(static_cast<std::uint8_t>(sum >> 8));
        out.sessionBlock.push_back(static_cast<std::uint8_t>(sum));

        // CFB encryption with a zero IV.
        aes128_ctx aes;
        aes128_set_encrypt_key(&aes, out.sessionBlock.data() + 1);
        std::uint8_t reg[16] = {}, ks[16];
        out.encrypted = plain;
        for (std::size_t i = 0; i < plain.size(); ++i) {
            if (i % 16 == 0) aes128_encrypt(&aes, 16, ks, reg);
            out.encrypted[i] ^= ks[i % 16];
            reg[i % 16] = out.encrypted[i];
        }
        return out;
    }();
    return f;
}

void BM_Pipeline(benchmark::State& state) {
    using namespace mailunwrap;
    const Fixture& f = fixture();
    Bytes buf(65536);
    for (auto _ : state) {
        MemoryInputStream body(f.encrypted.data(), f.encrypted.size());
        std::unique_ptr<PlaintextStream> plain = openEncryptedData(f.sessionBlock, 18, &body);
        PlaintextStream& decrypted = *plain;  // read by `outer`, which owns it
        BcpgInputStream outer(std::move(plain));
        auto compressed = outer.readPacketHeader();
        int algorithm = compressed->body->readByte();
        BcpgInputStream inner(decompressingStream(algorithm, std::move(compressed->body)));
        auto literal = inner.readPacketHeader();
        std::size_t total = 0;
        while (std::size_t n = literal->body->read(buf.data(), buf.size())) total += n;
        try {
            decrypted.checkIntegrity();
        } catch (const Failure&) {
            total = 0;
        }
        if (total != kLiteralSize + 6) state.SkipWithError("pipeline output wrong");
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(kLiteralSize));
}
BENCHMARK(BM_Pipeline)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// nettle's AES-128 block encryption over as many octets as the pipeline
// decrypts, in 64 KiB calls.
void BM_RawAes128(benchmark::State& state) {
    const Fixture& f = fixture();
    aes128_ctx aes;
    aes128_set_encrypt_key(&aes, f.sessionBlock.data() + 1);
    Bytes buf(65536);
    const std::size_t total = f.encrypted.size();
    for (auto _ : state) {
        for (std::size_t done = 0; done < total; done += buf.size())
            aes128_encrypt(&aes, buf.size(), buf.data(), buf.data());
        benchmark::DoNotOptimize(buf.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(total));
}
BENCHMARK(BM_RawAes128)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// zlib inflation of the same data from memory into a 64 KiB buffer;
// throughput counted in inflated octets.
void BM_RawZlibInflate(benchmark::State& state) {
    const Fixture& f = fixture();
    Bytes buf(65536);
    for (auto _ : state) {
        z_stream z{};
        inflateInit(&z);
        z.next_in = const_cast<std::uint8_t*>(f.zlibData.data());
        z.avail_in = static_cast<uInt>(f.zlibData.size());
        int rc = Z_OK;
        while (rc == Z_OK) {
            z.next_out = buf.data();
            z.avail_out = static_cast<uInt>(buf.size());
            rc = inflate(&z, Z_NO_FLUSH);
        }
        if (rc != Z_STREAM_END) state.SkipWithError("inflate failed");
        inflateEnd(&z);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(kLiteralSize));
}
BENCHMARK(BM_RawZlibInflate)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
