// The base64 alphabet of RFC 2045 and RFC 4880 §6 as a lookup table.
#pragma once

#include <cstdint>

namespace mailunwrap::base64 {

// The 64 characters in the order of their values.
inline constexpr char kChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr std::uint8_t kPad = 64;       // '='
constexpr std::uint8_t kInvalid = 128;  // any octet outside the alphabet

// The value of each octet: 0 to 63 for the alphabet, kPad, or kInvalid.
struct Alphabet {
    std::uint8_t v[256];
    constexpr Alphabet() : v() {
        for (int c = 0; c < 256; ++c) v[c] = kInvalid;
        for (int c = 'A'; c <= 'Z'; ++c) v[c] = static_cast<std::uint8_t>(c - 'A');
        for (int c = 'a'; c <= 'z'; ++c) v[c] = static_cast<std::uint8_t>(c - 'a' + 26);
        for (int c = '0'; c <= '9'; ++c) v[c] = static_cast<std::uint8_t>(c - '0' + 52);
        v[static_cast<unsigned char>('+')] = 62;
        v[static_cast<unsigned char>('/')] = 63;
        v[static_cast<unsigned char>('=')] = kPad;
    }
};
inline constexpr Alphabet kAlphabet{};

// The value of `c` (an octet, or -1 at the end of the data: kInvalid).
inline int valueOf(int c) { return c < 0 ? kInvalid : kAlphabet.v[c]; }

}  // namespace mailunwrap::base64
