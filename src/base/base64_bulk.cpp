#include "base/base64_bulk.h"

#include "base/base64_alphabet.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace mailunwrap::base64 {

namespace {

constexpr std::uint32_t kBad = 0x80000000u;

// For each character position in a group, the character's six bits already
// in place in the 24-bit group value, or kBad outside the alphabet.
struct DecodeTables {
    std::uint32_t t[4][256];
    constexpr DecodeTables() : t() {
        for (int c = 0; c < 256; ++c) {
            const std::uint32_t v = kAlphabet.v[c];
            for (int k = 0; k < 4; ++k) t[k][c] = v < 64 ? v << (18 - 6 * k) : kBad;
        }
    }
};
constexpr DecodeTables kDecode{};

}  // namespace

namespace detail {

std::size_t decodeGroupsPortable(const std::uint8_t* in, std::size_t inLen, std::uint8_t* out, std::size_t outCap) {
    const auto& t = kDecode.t;
    std::size_t i = 0, o = 0;
    while (inLen - i >= 4 && outCap - o >= 3) {
        const std::uint32_t v = t[0][in[i]] | t[1][in[i + 1]] | t[2][in[i + 2]] | t[3][in[i + 3]];
        if (v & kBad) break;
        out[o] = static_cast<std::uint8_t>(v >> 16);
        out[o + 1] = static_cast<std::uint8_t>(v >> 8);
        out[o + 2] = static_cast<std::uint8_t>(v);
        i += 4;
        o += 3;
    }
    return i;
}

void encodeGroupsPortable(const std::uint8_t* in, std::size_t groups, std::uint8_t* out) {
    for (std::size_t g = 0; g < groups; ++g, in += 3, out += 4) {
        const std::uint32_t v = (std::uint32_t{in[0]} << 16) | (std::uint32_t{in[1]} << 8) | in[2];
        out[0] = static_cast<std::uint8_t>(kChars[(v >> 18) & 0x3f]);
        out[1] = static_cast<std::uint8_t>(kChars[(v >> 12) & 0x3f]);
        out[2] = static_cast<std::uint8_t>(kChars[(v >> 6) & 0x3f]);
        out[3] = static_cast<std::uint8_t>(kChars[v & 0x3f]);
    }
}

#if defined(__x86_64__)

bool haveVectorPath() {
    static const bool have = __builtin_cpu_supports("avx2");
    return have;
}

// 32 characters per step: the characters are checked with two nibble look-up
// tables (a character is in the alphabet exactly when the two entries share
// no bit), mapped to their values by adding an offset chosen by the high
// nibble, and packed from 6 to 8 bits per value. Each step stores 32 octets
// of which 24 count, hence the room it asks for.
__attribute__((target("avx2"))) std::size_t decodeGroupsVector(const std::uint8_t* in, std::size_t inLen,
                                                               std::uint8_t* out, std::size_t outCap) {
    const __m256i lutLo = _mm256_setr_epi8(0x15, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x13, 0x1A, 0x1B,
                                           0x1B, 0x1B, 0x1A, 0x15, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11,
                                           0x13, 0x1A, 0x1B, 0x1B, 0x1B, 0x1A);
    const __m256i lutHi = _mm256_setr_epi8(0x10, 0x10, 0x01, 0x02, 0x04, 0x08, 0x04, 0x08, 0x10, 0x10, 0x10, 0x10, 0x10,
                                           0x10, 0x10, 0x10, 0x10, 0x10, 0x01, 0x02, 0x04, 0x08, 0x04, 0x08, 0x10, 0x10,
                                           0x10, 0x10, 0x10, 0x10, 0x10, 0x10);
    const __m256i lutRoll = _mm256_setr_epi8(0, 16, 19, 4, -65, -65, -71, -71, 0, 0, 0, 0, 0, 0, 0, 0, 0, 16, 19, 4,
                                             -65, -65, -71, -71, 0, 0, 0, 0, 0, 0, 0, 0);
    const __m256i mask2F = _mm256_set1_epi8(0x2f);
    const __m256i pack = _mm256_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1, 2, 1, 0, 6, 5, 4, 10,
                                          9, 8, 14, 13, 12, -1, -1, -1, -1);
    const __m256i compact = _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 3, 7);
    std::size_t i = 0, o = 0;
    while (inLen - i >= 32 && outCap - o >= 32) {
        const __m256i s = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + i));
        const __m256i hiNibbles = _mm256_and_si256(_mm256_srli_epi32(s, 4), mask2F);
        const __m256i loNibbles = _mm256_and_si256(s, mask2F);
        const __m256i hi = _mm256_shuffle_epi8(lutHi, hiNibbles);
        const __m256i lo = _mm256_shuffle_epi8(lutLo, loNibbles);
        if (!_mm256_testz_si256(lo, hi)) break;
        const __m256i eq2F = _mm256_cmpeq_epi8(s, mask2F);
        const __m256i roll = _mm256_shuffle_epi8(lutRoll, _mm256_add_epi8(eq2F, hiNibbles));
        const __m256i values = _mm256_add_epi8(s, roll);
        const __m256i pairs = _mm256_maddubs_epi16(values, _mm256_set1_epi32(0x01400140));
        const __m256i words = _mm256_madd_epi16(pairs, _mm256_set1_epi32(0x00011000));
        const __m256i packed = _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(words, pack), compact);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + o), packed);
        i += 32;
        o += 24;
    }
    return i + decodeGroupsPortable(in + i, inLen - i, out + o, outCap - o);
}

// 24 octets per step, as two lanes of 12: each group of three octets is
// spread over a 32-bit word, its four 6-bit values are moved into separate
// bytes by two multiplications, and each value is turned into its
// character by adding an offset chosen from its range.
__attribute__((target("avx2"))) void encodeGroupsVector(const std::uint8_t* in, std::size_t groups, std::uint8_t* out) {
    const __m256i spread = _mm256_setr_epi8(1, 0, 2, 1, 4, 3, 5, 4, 7, 6, 8, 7, 10, 9, 11, 10, 1, 0, 2, 1, 4, 3, 5, 4,
                                            7, 6, 8, 7, 10, 9, 11, 10);
    const __m256i offsets = _mm256_setr_epi8('a' - 26, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52,
                                             '0' - 52, '0' - 52, '0' - 52, '0' - 52, '+' - 62, '/' - 63, 'A', 0, 0,
                                             'a' - 26, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52,
                                             '0' - 52, '0' - 52, '0' - 52, '0' - 52, '+' - 62, '/' - 63, 'A', 0, 0);
    // Each step loads 16 octets at 0 and at 12 and uses 12 of each, so it
    // needs 28 octets of input: 10 groups or more.
    while (groups >= 10) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 12));
        const __m256i s = _mm256_shuffle_epi8(_mm256_inserti128_si256(_mm256_castsi128_si256(a), b, 1), spread);
        const __m256i t0 = _mm256_and_si256(s, _mm256_set1_epi32(0x0fc0fc00));
        const __m256i t1 = _mm256_mulhi_epu16(t0, _mm256_set1_epi32(0x04000040));
        const __m256i t2 = _mm256_and_si256(s, _mm256_set1_epi32(0x003f03f0));
        const __m256i t3 = _mm256_mullo_epi16(t2, _mm256_set1_epi32(0x01000010));
        const __m256i values = _mm256_or_si256(t1, t3);
        __m256i range = _mm256_subs_epu8(values, _mm256_set1_epi8(51));
        const __m256i upper = _mm256_cmpgt_epi8(_mm256_set1_epi8(26), values);
        range = _mm256_or_si256(range, _mm256_and_si256(upper, _mm256_set1_epi8(13)));
        const __m256i chars = _mm256_add_epi8(_mm256_shuffle_epi8(offsets, range), values);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), chars);
        in += 24;
        out += 32;
        groups -= 8;
    }
    encodeGroupsPortable(in, groups, out);
}

#else

bool haveVectorPath() { return false; }

std::size_t decodeGroupsVector(const std::uint8_t* in, std::size_t inLen, std::uint8_t* out, std::size_t outCap) {
    return decodeGroupsPortable(in, inLen, out, outCap);
}

void encodeGroupsVector(const std::uint8_t* in, std::size_t groups, std::uint8_t* out) {
    encodeGroupsPortable(in, groups, out);
}

#endif

}  // namespace detail

std::size_t decodeGroups(const std::uint8_t* in, std::size_t inLen, std::uint8_t* out, std::size_t outCap) {
    return detail::haveVectorPath() ? detail::decodeGroupsVector(in, inLen, out, outCap)
                                    : detail::decodeGroupsPortable(in, inLen, out, outCap);
}

void encodeGroups(const std::uint8_t* in, std::size_t groups, std::uint8_t* out) {
    if (detail::haveVectorPath()) detail::encodeGroupsVector(in, groups, out);
    else detail::encodeGroupsPortable(in, groups, out);
}

}  // namespace mailunwrap::base64
