// EME-PKCS1-v1_5 decoding of an RSA-3072 session block (k = 384 octets):
// a valid block with its separator at every tenth place from the least
// padding to the last octet, and each kind of failure. The decoding alone
// (decodeSessionBlock) should take the same time for all of them; the
// decoding with its report (decodeSessionData) adds the cost of raising the
// failure, once, at the end. Beside them, as the peer, the decoder as it
// was (branches and early exits on the block's octets, each failure raised
// where it is found). "cycles" counts time-stamp counter ticks per
// decoding.
#include <benchmark/benchmark.h>

#include <x86intrin.h>

#include <span>
#include <string>
#include <vector>

#include "base/failures.h"
#include "openpgp/session_data.h"

namespace {

using mailunwrap::SecureBytes;

constexpr std::size_t kLength = 384;

// The value as the RSA operation gives it: without the leading zero octet.
// `separator` counts from the type octet (at 0).
SecureBytes valid(std::size_t separator) {
    SecureBytes m = {0x02};
    for (std::size_t i = 1; i < kLength - 1; ++i)
        m.push_back(i == separator ? 0 : static_cast<std::uint8_t>(1 + (i * 37) % 255));
    return m;
}

SecureBytes failure(int kind) {
    SecureBytes m = valid(kLength - 20);
    switch (kind) {
    case 0: m.resize(100); break;      // block truncated
    case 1: m[0] = 0x01; break;        // unknown block type
    case 2: m.push_back(0x42); break;  // block incorrect size
    case 3:
        m[5] = 0;
        m[kLength - 20] = 1;
        break;  // no data in block: separator too early
    }
    return m;
}

const char* const kFailures[] = {"truncated", "unknown type", "incorrect size", "no data"};

template <class Decode>
void measure(benchmark::State& state, const SecureBytes& m, Decode decode) {
    std::uint64_t ticks = 0;
    for (auto _ : state) {
        const std::uint64_t t0 = __rdtsc();
        decode(m);
        ticks += __rdtsc() - t0;
    }
    state.counters["cycles"] = benchmark::Counter(static_cast<double>(ticks), benchmark::Counter::kAvgIterations);
}

void decodeOnly(const SecureBytes& m) {
    auto out = mailunwrap::decodeSessionBlock(m, kLength);
    benchmark::DoNotOptimize(out.message.data());
}

void decodeWithReport(const SecureBytes& m) {
    try {
        auto out = mailunwrap::decodeSessionData(m, kLength);
        benchmark::DoNotOptimize(out.data());
    } catch (const mailunwrap::OpenPgpFailure& f) {
        benchmark::DoNotOptimize(&f);
    }
}

// The decoder before it ran in constant time.
mailunwrap::SecureBytes branchingDecode(const SecureBytes& m, std::size_t k) {
    auto fail = [](const char* reason) {
        throw mailunwrap::OpenPgpFailure(std::string("exception encrypting session info: ") + reason);
    };
    std::size_t lead = 0;
    while (lead < m.size() && m[lead] == 0) ++lead;
    const std::span<const std::uint8_t> block = std::span<const std::uint8_t>(m).subspan(lead);
    const std::size_t expected = k > 0 ? k - 1 : 0;
    if (block.empty() || block.size() + 10 < expected) fail("block truncated");
    if (block[0] != 0x02) fail("unknown block type");
    if (block.size() != expected) fail("block incorrect size");
    std::size_t start = 1;
    while (start < block.size() && block[start] != 0) ++start;
    ++start;
    if (start > block.size() || start < 10) fail("no data in block");
    return SecureBytes(block.begin() + static_cast<std::ptrdiff_t>(start), block.end());
}

void branchingWithReport(const SecureBytes& m) {
    try {
        auto out = branchingDecode(m, kLength);
        benchmark::DoNotOptimize(out.data());
    } catch (const mailunwrap::OpenPgpFailure& f) {
        benchmark::DoNotOptimize(&f);
    }
}

void BM_DecodeValidAtSeparator(benchmark::State& state) {
    measure(state, valid(static_cast<std::size_t>(state.range(0))), decodeOnly);
}
BENCHMARK(BM_DecodeValidAtSeparator)->DenseRange(9, kLength - 2, 40)->Arg(kLength - 2);

void BM_DecodeFailure(benchmark::State& state) {
    state.SetLabel(kFailures[state.range(0)]);
    measure(state, failure(static_cast<int>(state.range(0))), decodeOnly);
}
BENCHMARK(BM_DecodeFailure)->DenseRange(0, 3);

void BM_DecodeWithReportValidAtSeparator(benchmark::State& state) {
    measure(state, valid(static_cast<std::size_t>(state.range(0))), decodeWithReport);
}
BENCHMARK(BM_DecodeWithReportValidAtSeparator)->Arg(9)->Arg(kLength / 2)->Arg(kLength - 2);

void BM_DecodeWithReportFailure(benchmark::State& state) {
    state.SetLabel(kFailures[state.range(0)]);
    measure(state, failure(static_cast<int>(state.range(0))), decodeWithReport);
}
BENCHMARK(BM_DecodeWithReportFailure)->DenseRange(0, 3);

void BM_BranchingValidAtSeparator(benchmark::State& state) {
    measure(state, valid(static_cast<std::size_t>(state.range(0))), branchingWithReport);
}
BENCHMARK(BM_BranchingValidAtSeparator)->Arg(9)->Arg(kLength / 2)->Arg(kLength - 2);

void BM_BranchingFailure(benchmark::State& state) {
    state.SetLabel(kFailures[state.range(0)]);
    measure(state, failure(static_cast<int>(state.range(0))), branchingWithReport);
}
BENCHMARK(BM_BranchingFailure)->DenseRange(0, 3);

}  // namespace

BENCHMARK_MAIN();
