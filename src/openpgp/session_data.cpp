#include "openpgp/session_data.h"

#include <algorithm>
#include <string>
#include <utility>

#include "base/failures.h"

namespace mailunwrap {

namespace {

using Word = std::size_t;
constexpr unsigned kTopBit = sizeof(Word) * 8 - 1;

// Octets of the block before the message at the least: the type octet, 8
// padding octets and the separator.
constexpr Word kHeaderLength = 10;

// Hides a value from the optimizer, so that it cannot see that a mask is
// all zeros or all ones and turn the arithmetic below into a branch.
inline Word opaque(Word v) {
    asm("" : "+r"(v));
    return v;
}

// Masks: all ones when the condition holds, else zero.
inline Word maskIfZero(Word v) {
    v = opaque(v);
    return opaque(Word{0} - ((~v & (v - 1)) >> kTopBit));
}
inline Word maskIfEqual(Word a, Word b) { return maskIfZero(a ^ b); }
inline Word maskIfLess(Word a, Word b) {
    a = opaque(a);
    return opaque(Word{0} - ((a ^ ((a ^ b) | ((a - b) ^ b))) >> kTopBit));
}
// a where mask is all ones, b where it is zero.
inline Word select(Word mask, Word a, Word b) { return (a & mask) | (b & ~mask); }

[[noreturn]] void fail(const char* reason) {
    throw OpenPgpFailure(std::string("exception encrypting session info: ") + reason);
}

}  // namespace

DecodedSessionBlock decodeSessionBlock(std::span<const std::uint8_t> m, std::size_t k) {
    const Word expected = k > 0 ? k - 1 : 0;
    // The block at its fixed length, m right-aligned behind zero octets.
    // Lengths are public; the octets are not.
    const Word n = std::max(m.size(), k);
    DecodedSessionBlock out;
    SecureBytes& em = out.message;
    em.resize(n);
    std::copy(m.begin(), m.end(), em.end() - static_cast<std::ptrdiff_t>(m.size()));

    // The leading zero octets.
    Word leading = ~Word{0};
    Word zeros = 0;
    for (Word i = 0; i < n; ++i) {
        leading &= maskIfZero(em[i]);
        zeros += leading & 1;
    }
    const Word length = n - zeros;  // of the block without them

    // The type octet (the first after them) and the first zero octet after it.
    Word type = 0, found = 0, separator = 0;
    for (Word i = 0; i < n; ++i) {
        type |= em[i] & maskIfEqual(i, zeros);
        const Word first = maskIfZero(em[i]) & maskIfLess(zeros, i) & ~found;
        separator |= i & first;
        found |= first;
    }

    const Word truncated = maskIfZero(length) | maskIfLess(length + kHeaderLength, expected);
    const Word badType = ~maskIfEqual(type, 0x02);
    const Word badSize = ~maskIfEqual(length, expected);
    // The separator's place counted from the type octet: 9 at the least.
    const Word noData = ~found | maskIfLess(separator - zeros, kHeaderLength - 1);
    const Word fault = select(truncated, static_cast<Word>(SessionBlockFault::kTruncated),
                              select(badType, static_cast<Word>(SessionBlockFault::kUnknownType),
                                     select(badSize, static_cast<Word>(SessionBlockFault::kIncorrectSize),
                                            select(noData, static_cast<Word>(SessionBlockFault::kNoData),
                                                   static_cast<Word>(SessionBlockFault::kNone)))));
    const Word ok = maskIfZero(fault);

    // The message moved to the front: a shift by `start` octets done as one
    // conditional shift per bit of it, each over the whole block.
    const Word start = select(ok, separator + 1, n);
    for (Word step = 1; step <= n; step <<= 1) {
        const auto take = static_cast<std::uint8_t>(~maskIfZero(start & step));
        const auto keep = static_cast<std::uint8_t>(~take);
        std::uint8_t* const b = em.data();
        for (Word i = 0; i + step < n; ++i) b[i] = static_cast<std::uint8_t>((b[i + step] & take) | (b[i] & keep));
        for (Word i = n > step ? n - step : 0; i < n; ++i) b[i] &= keep;
    }
    // Shrinking keeps the storage: the octets behind the message (zeros
    // once shifted by a whole failed block) are wiped when it is freed.
    em.resize(n - start);
    out.fault = static_cast<SessionBlockFault>(fault);
    return out;
}

SecureBytes decodeSessionData(const SecureBytes& m, std::size_t k) {
    DecodedSessionBlock block = decodeSessionBlock(m, k);
    switch (block.fault) {
    case SessionBlockFault::kNone: return std::move(block.message);
    case SessionBlockFault::kTruncated: fail("block truncated");
    case SessionBlockFault::kUnknownType: fail("unknown block type");
    case SessionBlockFault::kIncorrectSize: fail("block incorrect size");
    case SessionBlockFault::kNoData: fail("no data in block");
    }
    fail("no data in block");
}

}  // namespace mailunwrap
