// What deciding which signatures to keep costs on a large signed entity:
// the first part is written into a comparison with the decrypted data, once
// for all signatures. Beside it, in one run, its peer: one memcmp over the
// entity.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "mime/mime_part.h"
#include "openpgp/pgp_signature.h"
#include "rebuild/signed_rewrap.h"

namespace {

using namespace mailunwrap;

// 32 MiB of base64-like lines of 76 characters, ended by CR LF or by LF,
// after a short header block.
ByteRange entity(bool crlf) {
    std::string text = std::string("Content-Type: application/octet-stream") + (crlf ? "\r\n" : "\n") +
                       "Content-Transfer-Encoding: base64" + (crlf ? "\r\n\r\n" : "\n\n");
    std::mt19937 rng(1);
    static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    while (text.size() < (32u << 20)) {
        for (int i = 0; i < 76; ++i) text += kAlphabet[rng() % 64];
        text += crlf ? "\r\n" : "\n";
    }
    auto bytes = std::make_shared<const std::vector<std::uint8_t>>(text.begin(), text.end());
    return ByteRange(bytes);
}

PGPSignature signature(int type) {
    const std::uint8_t body[] = {4, static_cast<std::uint8_t>(type), 1, 8, 0, 0, 0, 0, 0xAB, 0xCD, 0, 1, 0x01};
    MemoryInputStream in(body, sizeof body);
    return PGPSignature(SignaturePacket::read(in));
}

void fates(benchmark::State& state, bool crlf) {
    const ByteRange decrypted = entity(crlf);
    const std::shared_ptr<MimeBodyPart> part = MimeBodyPart::parse(decrypted);
    const std::vector<PGPSignature> signatures = {signature(0x00), signature(0x01)};
    for (auto _ : state) benchmark::DoNotOptimize(signatureFates(*part, decrypted, signatures));
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(decrypted.size));
}

void BM_FatesCrLfEntity(benchmark::State& state) { fates(state, true); }
void BM_FatesLfEntity(benchmark::State& state) { fates(state, false); }

void BM_Memcmp(benchmark::State& state) {
    const ByteRange a = entity(true), b = entity(true);
    for (auto _ : state) benchmark::DoNotOptimize(std::memcmp(a.data(), b.data(), a.size));
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(a.size));
}

BENCHMARK(BM_FatesCrLfEntity)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FatesLfEntity)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Memcmp)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
