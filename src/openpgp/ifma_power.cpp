#include "openpgp/ifma_power.h"

#include <cstdint>
#include <type_traits>

#include <botan/mem_ops.h>
#include <botan/secmem.h>

#include "openpgp/vartime_inverse.h"

#if defined(__x86_64__)
#include <immintrin.h>
// GCC 12 warns inside its own AVX-512 headers (the deliberately undefined
// operand of _mm512_alignr_epi64 and of the 512-to-128-bit cast).
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

namespace mailunwrap {

#if defined(__x86_64__)

namespace {

using Digit = std::uint64_t;
constexpr Digit kMask = (Digit{1} << 52) - 1;
constexpr int kMaxRegisters = 8;  // 64 digits: moduli up to 3326 bits
constexpr std::size_t kLanes = 8 * kMaxRegisters;
constexpr std::size_t kWindowBits = 4;
constexpr std::size_t kEntries = std::size_t{1} << kWindowBits;

// A number as `lanes` digits of 52 bits, the lowest first, each in a 64-bit
// lane; digits at and above the modulus length are zero.
void toDigits(const Botan::BigInt& x, Digit* out, std::size_t lanes) {
    for (std::size_t j = 0; j < lanes; ++j) {
        const std::size_t bit = 52 * j, w = bit / 64, off = bit % 64;
        Digit v = x.word_at(w) >> off;
        if (off > 12) v |= x.word_at(w + 1) << (64 - off);
        out[j] = v & kMask;
    }
}

Botan::BigInt fromDigits(const Digit* d, std::size_t digits) {
    const std::size_t words = (52 * digits + 63) / 64;
    Botan::secure_vector<Botan::word> w(words + 1);
    for (std::size_t j = 0; j < digits; ++j) {
        const std::size_t bit = 52 * j, at = bit / 64, off = bit % 64;
        w[at] |= d[j] << off;
        if (off > 12) w[at + 1] |= d[j] >> (64 - off);
    }
    Botan::BigInt r(w.data(), w.size());
    Botan::secure_scrub_memory(w.data(), w.size() * sizeof(Botan::word));
    return r;
}

// Constant-time helpers on normalised digits (x < p < 2^(52 L - 2)).
struct Modulus {
    const Digit* p;
    std::size_t L;

    // x = x - p when x >= p.
    void reduceOnce(Digit* x) const {
        Digit t[kLanes];
        std::int64_t borrow = 0;
        for (std::size_t j = 0; j < L; ++j) {
            const std::int64_t v = static_cast<std::int64_t>(x[j]) - static_cast<std::int64_t>(p[j]) + borrow;
            t[j] = static_cast<Digit>(v) & kMask;
            borrow = v >> 52;  // 0 or -1
        }
        const Digit keep = static_cast<Digit>(borrow);  // all ones: x < p, keep x
        for (std::size_t j = 0; j < L; ++j) x[j] = (x[j] & keep) | (t[j] & ~keep);
        Botan::secure_scrub_memory(t, sizeof t);
    }
    // x = 2x mod p.
    void twice(Digit* x) const {
        Digit carry = 0;
        for (std::size_t j = 0; j < L; ++j) {
            const Digit v = (x[j] << 1) | carry;
            carry = v >> 52;
            x[j] = v & kMask;
        }
        reduceOnce(x);
    }
    // x = x 2^d mod p for d >= 0.
    void scale(Digit* x, std::size_t d) const {
        for (; d > 0; --d) twice(x);
    }
};

// One almost Montgomery multiplication: out = a b 2^(-52 L) mod p, below 2p
// for a, b below 2p (as 4p < 2^(52 L)).
struct Amm {
    Digit* out;
    const Digit* a;
    const Digit* b;
    const Digit* p;
    Digit k0;  // -p^-1 mod 2^52
};

// N multiplications at once, interleaved so that the processor works on
// one while the other waits. Digit i of b is multiplied into all digits of
// a at once; each step adds y p so that the lowest lane becomes a multiple
// of 2^52, then moves every lane down by one. Lanes hold sums of up to 4 L
// values under 2^52 and are normalised at the end.
template <int R, int N>
__attribute__((target("avx512f,avx512ifma"))) void amm(const Amm (&job)[N], std::size_t L) {
    __m512i A[N][R], P[N][R], acc[N][R];
    #pragma GCC unroll 16
    for (int n = 0; n < N; ++n) {
        #pragma GCC unroll 16
        for (int r = 0; r < R; ++r) {
            A[n][r] = _mm512_loadu_si512(job[n].a + 8 * r);
            P[n][r] = _mm512_loadu_si512(job[n].p + 8 * r);
            acc[n][r] = _mm512_setzero_si512();
        }
    }
    const __m512i zero = _mm512_setzero_si512();
    for (std::size_t i = 0; i < L; ++i) {
        __m512i bi[N], yi[N];
        Digit low[N], y[N];
        #pragma GCC unroll 16
        for (int n = 0; n < N; ++n) {
            bi[n] = _mm512_set1_epi64(static_cast<long long>(job[n].b[i]));
            #pragma GCC unroll 16
            for (int r = 0; r < R; ++r) acc[n][r] = _mm512_madd52lo_epu64(acc[n][r], A[n][r], bi[n]);
        }
        #pragma GCC unroll 16
        for (int n = 0; n < N; ++n) {
            low[n] = static_cast<Digit>(_mm_cvtsi128_si64(_mm512_castsi512_si128(acc[n][0])));
            y[n] = (low[n] * job[n].k0) & kMask;
            yi[n] = _mm512_set1_epi64(static_cast<long long>(y[n]));
        }
        #pragma GCC unroll 16
        for (int n = 0; n < N; ++n) {
            #pragma GCC unroll 16
            for (int r = 0; r < R; ++r) acc[n][r] = _mm512_madd52lo_epu64(acc[n][r], P[n][r], yi[n]);
            const Digit carry = (low[n] + ((job[n].p[0] * y[n]) & kMask)) >> 52;
            #pragma GCC unroll 16
            for (int r = 0; r + 1 < R; ++r) acc[n][r] = _mm512_alignr_epi64(acc[n][r + 1], acc[n][r], 1);
            acc[n][R - 1] = _mm512_alignr_epi64(zero, acc[n][R - 1], 1);
            acc[n][0] = _mm512_add_epi64(acc[n][0], _mm512_maskz_set1_epi64(1, static_cast<long long>(carry)));
        }
        #pragma GCC unroll 16
        for (int n = 0; n < N; ++n) {
            #pragma GCC unroll 16
            for (int r = 0; r < R; ++r) {
                acc[n][r] = _mm512_madd52hi_epu64(acc[n][r], A[n][r], bi[n]);
                acc[n][r] = _mm512_madd52hi_epu64(acc[n][r], P[n][r], yi[n]);
            }
        }
    }
    alignas(64) Digit t[8 * R];
    #pragma GCC unroll 16
    for (int n = 0; n < N; ++n) {
        #pragma GCC unroll 16
        for (int r = 0; r < R; ++r) _mm512_store_si512(t + 8 * r, acc[n][r]);
        Digit carry = 0;
        for (std::size_t j = 0; j < L; ++j) {
            const Digit v = t[j] + carry;
            job[n].out[j] = v & kMask;
            carry = v >> 52;
        }
        for (std::size_t j = L; j < 8 * R; ++j) job[n].out[j] = 0;
    }
    Botan::secure_scrub_memory(t, sizeof t);
}

// out = table[index], reading every entry.
template <int R>
__attribute__((target("avx512f"))) void selectEntry(Digit* out, const Digit* table, Digit index) {
    __m512i pick[R];
    #pragma GCC unroll 16
    for (int r = 0; r < R; ++r) pick[r] = _mm512_setzero_si512();
    const __m512i want = _mm512_set1_epi64(static_cast<long long>(index));
    #pragma GCC unroll 16
    for (std::size_t e = 0; e < kEntries; ++e) {
        const __mmask8 hit = _mm512_cmpeq_epi64_mask(want, _mm512_set1_epi64(static_cast<long long>(e)));
        #pragma GCC unroll 16
        for (int r = 0; r < R; ++r) {
            pick[r] = _mm512_mask_mov_epi64(pick[r], hit, _mm512_loadu_si512(table + e * kLanes + 8 * r));
        }
    }
    #pragma GCC unroll 16
    for (int r = 0; r < R; ++r) _mm512_storeu_si512(out + 8 * r, pick[r]);
}

// -p^-1 mod 2^52, by Newton's iteration on the lowest word.
Digit negInverse52(const Botan::BigInt& p) {
    const Botan::word p0 = p.word_at(0);
    Botan::word inv = p0;
    for (int i = 0; i < 5; ++i) inv *= 2 - p0 * inv;
    return (0 - inv) & kMask;
}

// A prime as digits with its Montgomery constants, found without division:
// one = 2^(52 L) mod p by doubling 2^(bits-1) (below p), and 2^(104 L) mod p
// by doubling one s more times (it then stands for 2^s) and squaring t
// times, where s 2^t = 52 L.
template <int R>
class Field {
public:
    Field(const Botan::BigInt& prime, std::size_t L) : L_(L), k0_(negInverse52(prime)), ws_(5 * kLanes) {
        toDigits(prime, p(), kLanes);
        const Modulus mod{p(), L};
        const std::size_t bits = prime.bits();
        one()[(bits - 1) / 52] = Digit{1} << ((bits - 1) % 52);
        mod.scale(one(), 52 * L - (bits - 1));
        const unsigned t = static_cast<unsigned>(__builtin_ctzll(52 * L));
        for (std::size_t j = 0; j < kLanes; ++j) squared()[j] = one()[j];
        mod.scale(squared(), (52 * L) >> t);
        for (unsigned i = 0; i < t; ++i) mul(squared(), squared(), squared());
        unit()[0] = 1;
    }

    std::size_t digits() const { return L_; }
    Digit k0() const { return k0_; }
    const Digit* p() const { return ws_.data(); }
    const Digit* one() const { return ws_.data() + kLanes; }
    const Digit* unit() const { return ws_.data() + 3 * kLanes; }

    void mul(Digit* out, const Digit* a, const Digit* b) const {
        const Amm job[1] = {{out, a, b, p(), k0_}};
        amm<R, 1>(job, L_);
    }
    // x R mod p for 0 <= x < p.
    void enter(Digit* out, const Botan::BigInt& x) const {
        Digit* t = scratch();
        toDigits(x, t, kLanes);
        mul(out, t, squared());
        Botan::secure_scrub_memory(t, kLanes * sizeof(Digit));
    }
    // x from x R.
    Botan::BigInt leave(const Digit* x) const {
        Digit* t = scratch();
        mul(t, x, unit());
        Modulus{p(), L_}.reduceOnce(t);
        Botan::BigInt v = fromDigits(t, L_);
        Botan::secure_scrub_memory(t, kLanes * sizeof(Digit));
        return v;
    }

private:
    Digit* p() { return ws_.data(); }
    Digit* one() { return ws_.data() + kLanes; }
    Digit* squared() const { return const_cast<Digit*>(ws_.data()) + 2 * kLanes; }
    Digit* unit() { return ws_.data() + 3 * kLanes; }
    Digit* scratch() const { return const_cast<Digit*>(ws_.data()) + 4 * kLanes; }

    std::size_t L_;
    Digit k0_;
    Botan::secure_vector<Digit> ws_;
};

// The state of one exponentiation in field f: the table of base^0 to
// base^15, the running value and the picked entry, all as digits in
// Montgomery form (times 2^(52 L)). `base` comes in that form.
template <int R>
class Exponentiation {
public:
    Exponentiation(const Field<R>& f, const Digit* base, const Botan::BigInt& exp)
        : f_(f), exp_(exp), ws_((kEntries + 2) * kLanes) {
        for (std::size_t j = 0; j < kLanes; ++j) {
            entry(0)[j] = f.one()[j];
            entry(1)[j] = base[j];
            z()[j] = f.one()[j];
        }
    }

    Amm tableStep(std::size_t e) { return {entry(e), entry(e - 1), entry(1), f_.p(), f_.k0()}; }
    Amm square() { return {z(), z(), z(), f_.p(), f_.k0()}; }
    Amm multiplyByEntry(std::size_t window) {
        selectEntry<R>(pick(), entry(0), exp_.get_substring(window * kWindowBits, kWindowBits));
        return {z(), z(), pick(), f_.p(), f_.k0()};
    }
    Amm leaveMontgomery() { return {z(), z(), f_.unit(), f_.p(), f_.k0()}; }
    Botan::BigInt result() {
        // z 1 2^(-52 L) is at most p; p itself means 0.
        Modulus{f_.p(), f_.digits()}.reduceOnce(z());
        return fromDigits(z(), f_.digits());
    }

private:
    Digit* entry(std::size_t e) { return ws_.data() + e * kLanes; }
    Digit* z() { return entry(kEntries); }
    Digit* pick() { return z() + kLanes; }

    const Field<R>& f_;
    const Botan::BigInt& exp_;
    Botan::secure_vector<Digit> ws_;  // wiped when freed
};

// Runs N exponentiations of the same size in lock step.
template <int R, int N>
void run(Exponentiation<R> (&x)[N], std::size_t L, std::size_t windows) {
    Amm job[N];
    for (std::size_t e = 2; e < kEntries; ++e) {
        for (int n = 0; n < N; ++n) job[n] = x[n].tableStep(e);
        amm<R, N>(job, L);
    }
    for (std::size_t w = windows; w-- > 0;) {
        for (std::size_t i = 0; i < kWindowBits; ++i) {
            for (int n = 0; n < N; ++n) job[n] = x[n].square();
            amm<R, N>(job, L);
        }
        for (int n = 0; n < N; ++n) job[n] = x[n].multiplyByEntry(w);
        amm<R, N>(job, L);
    }
    for (int n = 0; n < N; ++n) job[n] = x[n].leaveMontgomery();
    amm<R, N>(job, L);
}

// The digits for a modulus of `bits` bits: 4p < 2^(52 L).
std::size_t digitsFor(std::size_t bits) { return (bits + 2 + 51) / 52; }

// Calls f with the register count R (as std::integral_constant) for L
// digits; L is at most kLanes.
template <class F>
auto withRegisters(std::size_t L, F&& f) {
    switch ((L + 7) / 8) {
        case 1:
        case 2: return f(std::integral_constant<int, 2>{});
        case 3: return f(std::integral_constant<int, 3>{});
        case 4: return f(std::integral_constant<int, 4>{});
        case 5: return f(std::integral_constant<int, 5>{});
        case 6: return f(std::integral_constant<int, 6>{});
        case 7: return f(std::integral_constant<int, 7>{});
        default: return f(std::integral_constant<int, 8>{});
    }
}

}  // namespace

bool haveIfma() {
    static const bool have = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512ifma");
    return have;
}

namespace {

template <int R>
Botan::BigInt power(const Botan::BigInt& prime, const Botan::BigInt& base, const Botan::BigInt& exp, std::size_t L) {
    const Field<R> f(prime, L);
    Botan::secure_vector<Digit> baseM(kLanes);
    f.enter(baseM.data(), base);
    Exponentiation<R> x[1] = {Exponentiation<R>(f, baseM.data(), exp)};
    run<R, 1>(x, L, (prime.bits() + kWindowBits - 1) / kWindowBits);
    return x[0].result();
}

}  // namespace

std::optional<Botan::BigInt> ifmaPowerMod(const Botan::BigInt& p, const Botan::BigInt& base,
                                          const Botan::BigInt& exp) {
    const std::size_t L = digitsFor(p.bits());
    if (!haveIfma() || L > kLanes || !p.is_odd() || p < 3) return std::nullopt;
    return withRegisters(L, [&](auto R) { return power<R>(p, base, exp, L); });
}

namespace {

// One prime's blinded half: c^dx mod p as (c r^e)^dx r^-1 for a fresh r.
template <int R>
class RsaHalf {
public:
    RsaHalf(const Field<R>& f, const Botan::BigInt& prime, const Botan::BigInt& c, const Botan::BigInt& e,
            Botan::RandomNumberGenerator& rng)
        : f_(f), prime_(prime), ws_(5 * kLanes) {
        f.enter(rM(), Botan::BigInt::random_integer(rng, 1, prime));
        f.enter(bM(), Botan::BigInt::random_integer(rng, 1, prime));
        // r^e: e is public, plain square-and-multiply.
        Digit* x = blindedSlot();
        for (std::size_t j = 0; j < kLanes; ++j) x[j] = rM()[j];
        for (std::size_t i = e.bits() - 1; i-- > 0;) {
            f.mul(x, x, x);
            if (e.get_bit(i)) f.mul(x, x, rM());
        }
        f.enter(work(), c % prime);
        f.mul(x, x, work());
    }

    // c r^e, in Montgomery form.
    const Digit* blinded() const { return ws_.data() + 2 * kLanes; }

    // m from z = m r mod p. r^-1 comes from the fast variable-time inverse,
    // run on r b for the second random b so that what it sees is
    // independent of r: with t = r b, t^-1 b = r^-1.
    Botan::BigInt unblind(const Botan::BigInt& z) {
        f_.mul(work(), rM(), bM());
        const Botan::BigInt t = f_.leave(work());
        f_.enter(work(), inverseModVartime(t, prime_));
        f_.mul(work(), work(), bM());  // r^-1 R
        Digit* zM = blindedSlot();
        f_.enter(zM, z);
        f_.mul(zM, zM, work());
        return f_.leave(zM);
    }

private:
    Digit* rM() { return ws_.data(); }
    Digit* bM() { return ws_.data() + kLanes; }
    Digit* blindedSlot() { return ws_.data() + 2 * kLanes; }
    Digit* work() { return ws_.data() + 3 * kLanes; }

    const Field<R>& f_;
    const Botan::BigInt& prime_;
    Botan::secure_vector<Digit> ws_;
};

template <int R>
std::pair<Botan::BigInt, Botan::BigInt> rsaHalves(const Botan::BigInt& c, const Botan::BigInt& p,
                                                  const Botan::BigInt& dp, const Botan::BigInt& q,
                                                  const Botan::BigInt& dq, const Botan::BigInt& e,
                                                  Botan::RandomNumberGenerator& rng, std::size_t L) {
    const Field<R> fp(p, L), fq(q, L);
    RsaHalf<R> hp(fp, p, c, e, rng), hq(fq, q, c, e, rng);
    Exponentiation<R> x[2] = {Exponentiation<R>(fp, hp.blinded(), dp), Exponentiation<R>(fq, hq.blinded(), dq)};
    run<R, 2>(x, L, (p.bits() + kWindowBits - 1) / kWindowBits);
    return {hp.unblind(x[0].result()), hq.unblind(x[1].result())};
}

}  // namespace

std::optional<std::pair<Botan::BigInt, Botan::BigInt>> ifmaRsaHalves(const Botan::BigInt& c, const Botan::BigInt& p,
                                                                     const Botan::BigInt& dp, const Botan::BigInt& q,
                                                                     const Botan::BigInt& dq, const Botan::BigInt& e,
                                                                     Botan::RandomNumberGenerator& rng) {
    const std::size_t bits = p.bits();
    const std::size_t L = digitsFor(bits);
    if (!haveIfma() || L > kLanes || q.bits() != bits || !p.is_odd() || !q.is_odd() || bits < 3 || e < 3) {
        return std::nullopt;
    }
    return withRegisters(L, [&](auto R) { return rsaHalves<R>(c, p, dp, q, dq, e, rng, L); });
}

#else

bool haveIfma() { return false; }

std::optional<Botan::BigInt> ifmaPowerMod(const Botan::BigInt&, const Botan::BigInt&, const Botan::BigInt&) {
    return std::nullopt;
}

std::optional<std::pair<Botan::BigInt, Botan::BigInt>> ifmaRsaHalves(const Botan::BigInt&, const Botan::BigInt&,
                                                                     const Botan::BigInt&, const Botan::BigInt&,
                                                                     const Botan::BigInt&, const Botan::BigInt&,
                                                                     Botan::RandomNumberGenerator&) {
    return std::nullopt;
}

#endif

}  // namespace mailunwrap
