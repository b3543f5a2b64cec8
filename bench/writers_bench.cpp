// Throughput of the transfer-encoding writers over 16 MiB of content.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "mime/base64_writer.h"
#include "mime/qp_writer.h"

namespace {

using namespace mailunwrap;

// Discards what it is given.
class NullOutputStream : public OutputStream {
public:
    // Only counts octets; the count is passed to DoNotOptimize so that the encoding cannot be
    // dropped as unused.
    void write(const std::uint8_t*, std::size_t n) override { total += n; }
    std::size_t total = 0;
};

// With text, every 72nd octet is LF and the 71 before it are mostly lowercase letters, about 3 in
// 100 being 0xe9; without it, every octet is random.
std::vector<std::uint8_t> content(bool text) {
    std::vector<std::uint8_t> data(16 << 20);
    std::mt19937 rng(1);
    for (std::size_t i = 0; i < data.size(); ++i) {
        if (!text) data[i] = static_cast<std::uint8_t>(rng());
        else data[i] = (i % 72 == 71) ? '\n' : static_cast<std::uint8_t>(rng() % 100 < 97 ? 'a' + rng() % 26 : 0xe9);
    }
    return data;
}

template <class Writer>
void encodeAll(benchmark::State& state, bool text) {
    const auto data = content(text);
    // Each write gets at most `block` octets: at 8192 the 16,777,216 octets go in 2048 equal
    // calls, at 1 << 20 in 16.
    const std::size_t block = static_cast<std::size_t>(state.range(0));
    for (auto _ : state) {
        // A new sink and writer each iteration, so nothing carries over between timings.
        NullOutputStream sink;
        Writer writer(sink);
        for (std::size_t pos = 0; pos < data.size(); pos += block)
            writer.write(data.data() + pos, std::min(block, data.size() - pos));
        writer.flush();
        benchmark::DoNotOptimize(sink.total);
    }
    // Counts input octets, not the longer encoded output.
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(data.size()));
}

void BM_Base64Writer(benchmark::State& state) { encodeAll<Base64Writer>(state, false); }
void BM_QPWriterText(benchmark::State& state) { encodeAll<QPWriter>(state, true); }
void BM_QPWriterBinary(benchmark::State& state) { encodeAll<QPWriter>(state, false); }

BENCHMARK(BM_Base64Writer)->Arg(8192)->Arg(1 << 20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_QPWriterText)->Arg(8192)->Arg(1 << 20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_QPWriterBinary)->Arg(8192)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
