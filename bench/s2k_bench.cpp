// The iterated and salted S2K at its largest coded count (255: 65,011,712
// octets hashed) against hashing the same number of octets in one call.
// The S2K should run at hash speed.
#include <vector>

#include <benchmark/benchmark.h>

#include "openpgp/pbe_secret_key_decryptor.h"
#include "openpgp/s2k.h"

namespace {

using namespace mailunwrap;

constexpr int kHash = hashalgo::kSha1;

void BM_IteratedS2KCount255(benchmark::State& state) {
    S2K s2k;
    s2k.type = S2K::kSaltedAndIterated;
    s2k.hashAlgorithm = kHash;
    s2k.codedCount = 255;
    for (int i = 0; i < 8; ++i) s2k.salt[i] = static_cast<std::uint8_t>(i * 37 + 1);
    BcPGPDigestCalculatorProvider provider;
    auto digest = provider.get(kHash);
    for (auto _ : state) {
        // AES-128: one hash context.
        auto key = deriveS2KKey(&s2k, "", 16, *digest);
        benchmark::DoNotOptimize(key.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(s2k.iterationCount()));
}
BENCHMARK(BM_IteratedS2KCount255)->Unit(benchmark::kMillisecond);

void BM_HashSameOctetsInOneCall(benchmark::State& state) {
    std::vector<std::uint8_t> data(65011712, 0x5a);
    auto digest = createDigest(kHash);
    for (auto _ : state) {
        digest->update(data.data(), data.size());
        auto h = digest->final();
        benchmark::DoNotOptimize(h.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(data.size()));
}
BENCHMARK(BM_HashSameOctetsInOneCall)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
