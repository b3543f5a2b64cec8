// Bulk base64 (RFC 2045 §6.8, RFC 4880 §6) for the hot loops of the armor
// decoder, the MIME base64 decoder and the base64 writer: whole groups only,
// no padding, no line ends. The callers handle everything else one group at
// a time. On x86-64 processors with AVX2 the work is done 32 characters at a
// time; elsewhere, and for what is left, by tables.
#pragma once

#include <cstddef>
#include <cstdint>

namespace mailunwrap::base64 {

// Decodes groups of four alphabet characters from `in` (at most `inLen`
// characters) into `out` (room for `outCap` octets), stopping before the
// first group that holds any other character (padding, a line end, ...),
// before a group cut off by the end of `in` and when `out` has no room for
// three more octets. Returns the number of characters consumed, a multiple
// of 4; three octets were written for each four.
std::size_t decodeGroups(const std::uint8_t* in, std::size_t inLen, std::uint8_t* out, std::size_t outCap);

// Encodes `groups` groups of three octets from `in` as 4 * groups
// characters at `out`.
void encodeGroups(const std::uint8_t* in, std::size_t groups, std::uint8_t* out);

namespace detail {
// The two implementations, for tests that hold them against each other.
bool haveVectorPath();
std::size_t decodeGroupsPortable(const std::uint8_t* in, std::size_t inLen, std::uint8_t* out, std::size_t outCap);
std::size_t decodeGroupsVector(const std::uint8_t* in, std::size_t inLen, std::uint8_t* out, std::size_t outCap);
void encodeGroupsPortable(const std::uint8_t* in, std::size_t groups, std::uint8_t* out);
void encodeGroupsVector(const std::uint8_t* in, std::size_t groups, std::uint8_t* out);
}  // namespace detail

}  // namespace mailunwrap::base64
