#include "openpgp/vartime_inverse.h"

#include <botan/mem_ops.h>
#include <botan/secmem.h>

namespace mailunwrap {

namespace {

using Word = Botan::word;
using Wide = unsigned __int128;
static_assert(sizeof(Word) == 8, "64-bit words expected");

// Fixed-length little-endian numbers of n words.
struct Numbers {
    std::size_t n;
    const Word* m;
    Word mInverse;  // m^-1 mod 2^64

    // The operations on u and v take their current length; those on the
    // coefficients work on all n words.
    static int compare(const Word* a, const Word* b, std::size_t len) {
        for (std::size_t i = len; i-- > 0;)
            if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
        return 0;
    }
    // a += b; returns the carry.
    Word add(Word* a, const Word* b) const {
        Word carry = 0;
        for (std::size_t i = 0; i < n; ++i) {
            const Wide s = Wide{a[i]} + b[i] + carry;
            a[i] = static_cast<Word>(s);
            carry = static_cast<Word>(s >> 64);
        }
        return carry;
    }
    // a -= b; returns the borrow.
    static Word sub(Word* a, const Word* b, std::size_t len) {
        Word borrow = 0;
        for (std::size_t i = 0; i < len; ++i) {
            const Wide d = Wide{a[i]} - b[i] - borrow;
            a[i] = static_cast<Word>(d);
            borrow = static_cast<Word>(d >> 64) & 1;
        }
        return borrow;
    }
    // a = (a >> k) with `top` shifted in above the highest word; 0 < k < 64.
    static void shiftRight(Word* a, unsigned k, Word top, std::size_t len) {
        for (std::size_t i = 0; i + 1 < len; ++i) a[i] = (a[i] >> k) | (a[i + 1] << (64 - k));
        a[len - 1] = (a[len - 1] >> k) | (top << (64 - k));
    }
    // a = a / 2^k mod m, for a < m and 0 < k < 64: adding q m with
    // q = -a m^-1 mod 2^k clears the low k bits, and a + q m < 2^k m.
    void divPow2Mod(Word* a, unsigned k) const {
        const Word q = (0 - a[0] * mInverse) & ((Word{1} << k) - 1);
        Word carry = 0;
        for (std::size_t i = 0; i < n; ++i) {
            const Wide s = Wide{q} * m[i] + a[i] + carry;
            a[i] = static_cast<Word>(s);
            carry = static_cast<Word>(s >> 64);
        }
        shiftRight(a, k, carry, n);
    }
    // a = a - b mod m, for a, b < m.
    void subMod(Word* a, const Word* b) const {
        if (sub(a, b, n)) add(a, m);
    }
    // Divides a (not zero) by its largest power of two 2^k, and c by 2^k mod m.
    void stripTwos(Word* a, Word* c, std::size_t len) const {
        while ((a[0] & 1) == 0) {
            const unsigned k = a[0] == 0 ? 63 : static_cast<unsigned>(__builtin_ctzll(a[0]));
            shiftRight(a, k, 0, len);
            divPow2Mod(c, k);
        }
    }
};

}  // namespace

Botan::BigInt inverseModVartime(const Botan::BigInt& x, const Botan::BigInt& m) {
    const std::size_t n = m.sig_words();
    if (n == 0 || !m.is_odd() || m.is_negative() || x.is_negative() || x >= m || x.is_zero()) return Botan::BigInt(0);
    Botan::secure_vector<Word> mw(n), u(n), v(n), x1(n), x2(n);
    for (std::size_t i = 0; i < n; ++i) {
        mw[i] = m.word_at(i);
        u[i] = x.word_at(i);
    }
    v = mw;
    x1[0] = 1;
    // m^-1 mod 2^64 by Newton's iteration: m is its own inverse mod 8, and
    // each step doubles the bits that are right.
    Word mInverse = mw[0];
    for (int i = 0; i < 5; ++i) mInverse *= 2 - mw[0] * mInverse;
    const Numbers num{n, mw.data(), mInverse};
    // Invariants: x1 x = u and x2 x = v (mod m); u + v falls at every step
    // until u = v = gcd(x, m).
    std::size_t len = n;  // words that u or v still use
    for (;;) {
        num.stripTwos(u.data(), x1.data(), len);
        num.stripTwos(v.data(), x2.data(), len);
        const int c = Numbers::compare(u.data(), v.data(), len);
        if (c == 0) break;
        if (c > 0) {
            Numbers::sub(u.data(), v.data(), len);
            num.subMod(x1.data(), x2.data());
        } else {
            Numbers::sub(v.data(), u.data(), len);
            num.subMod(x2.data(), x1.data());
        }
        while (len > 1 && u[len - 1] == 0 && v[len - 1] == 0) --len;
    }
    bool one = u[0] == 1;
    for (std::size_t i = 1; i < n; ++i) one = one && u[i] == 0;
    return one ? Botan::BigInt(x1.data(), n) : Botan::BigInt(0);
}

}  // namespace mailunwrap
