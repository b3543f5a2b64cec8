#include "armor/crc24.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace mailunwrap::crc24detail {

#if defined(__x86_64__)

namespace {

// The register of the tables, CRC-24 times x^8, is a remainder modulo
// P' = P x^8 = x^32 + 0x864CFB00. x^k mod P' as a 32-bit value.
constexpr std::uint64_t xPowMod(unsigned k) {
    std::uint64_t r = 1;
    for (unsigned i = 0; i < k; ++i) {
        r <<= 1;
        if (r & (std::uint64_t{1} << 32)) r ^= 0x1864CFB00ull;
    }
    return r;
}

// Folding a 128-bit value A forward by d bits: A x^d = A_hi x^(d+64) +
// A_lo x^d, each a 64-bit by 32-bit carry-less product.
__attribute__((target("pclmul,sse4.1,ssse3"))) inline __m128i fold(__m128i a, __m128i k) {
    return _mm_xor_si128(_mm_clmulepi64_si128(a, k, 0x11), _mm_clmulepi64_si128(a, k, 0x00));
}

template <unsigned d>
__attribute__((target("pclmul,sse4.1,ssse3"))) inline __m128i constants() {
    constexpr std::uint64_t hi = xPowMod(d + 64), lo = xPowMod(d);
    return _mm_set_epi64x(static_cast<long long>(hi), static_cast<long long>(lo));
}

__attribute__((target("pclmul,sse4.1,ssse3"))) inline __m128i byteSwap() {
    return _mm_setr_epi8(15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0);
}

// Blocks are read as 128-bit numbers whose top bit is the first bit of the
// block (RFC 4880's CRC works from the most significant bit).
__attribute__((target("pclmul,sse4.1,ssse3"))) inline __m128i loadBlock(const std::uint8_t* p, __m128i swap) {
    return _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), swap);
}

__attribute__((target("pclmul,sse4.1,ssse3"))) std::uint32_t clmulUpdate(std::uint32_t crc, const std::uint8_t* data,
                                                                         std::size_t n) {
    const __m128i swap = byteSwap();
    // The register goes into the first 32 bits, as the tables take it.
    __m128i f0 = _mm_xor_si128(loadBlock(data, swap), _mm_set_epi32(static_cast<int>(crc << 8), 0, 0, 0));
    __m128i f1 = loadBlock(data + 16, swap), f2 = loadBlock(data + 32, swap), f3 = loadBlock(data + 48, swap);
    std::size_t p = 64;
    const __m128i k512 = constants<512>();
    for (; n - p >= 64; p += 64) {
        f0 = _mm_xor_si128(fold(f0, k512), loadBlock(data + p, swap));
        f1 = _mm_xor_si128(fold(f1, k512), loadBlock(data + p + 16, swap));
        f2 = _mm_xor_si128(fold(f2, k512), loadBlock(data + p + 32, swap));
        f3 = _mm_xor_si128(fold(f3, k512), loadBlock(data + p + 48, swap));
    }
    __m128i f = _mm_xor_si128(_mm_xor_si128(fold(f0, constants<384>()), fold(f1, constants<256>())),
                              _mm_xor_si128(fold(f2, constants<128>()), f3));
    const __m128i k128 = constants<128>();
    for (; n - p >= 16; p += 16) f = _mm_xor_si128(fold(f, k128), loadBlock(data + p, swap));
    // f is congruent to everything so far; its 16 octets through the tables
    // from a zero register give the register, and the rest follows.
    alignas(16) std::uint8_t rest[16];
    _mm_store_si128(reinterpret_cast<__m128i*>(rest), _mm_shuffle_epi8(f, swap));
    return tableUpdate(tableUpdate(0, rest, 16), data + p, n - p);
}

bool haveClmul() {
    static const bool have =
        __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1") && __builtin_cpu_supports("ssse3");
    return have;
}

}  // namespace

std::uint32_t bulkUpdate(std::uint32_t crc, const std::uint8_t* data, std::size_t n) {
    if (n < 64 || !haveClmul()) return tableUpdate(crc, data, n);
    return clmulUpdate(crc, data, n);
}

#else

std::uint32_t bulkUpdate(std::uint32_t crc, const std::uint8_t* data, std::size_t n) {
    return tableUpdate(crc, data, n);
}

#endif

}  // namespace mailunwrap::crc24detail
