// EME-PKCS1-v1_5 decoding of a recovered session block (RFC 4880 13.1.2).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "crypto/secure_bytes.h"

namespace mailunwrap {

// Why a block does not decode (kNone: it does).
enum class SessionBlockFault : std::uint8_t { kNone, kTruncated, kUnknownType, kIncorrectSize, kNoData };

struct DecodedSessionBlock {
    SessionBlockFault fault = SessionBlockFault::kNone;
    SecureBytes message;  // empty unless the block decodes
};

// Decodes the value m that a private-key operation produced (its octets,
// with or without leading zero octets), for a key whose modulus (RSA) or
// prime (ElGamal) is k octets long, and gives the message it carries. The
// encoded block is 0x00 0x02, at least 8 non-zero padding octets, 0x00 and
// the message: without its leading zero octets m must therefore be exactly
// k - 1 octets long. The faults, first match wins, with m's leading zero
// octets left out:
//   kTruncated      m is empty or shorter than k - 11 octets;
//   kUnknownType    the first octet of m is not 0x02;
//   kIncorrectSize  m is not k - 1 octets long;
//   kNoData         no zero separator, or fewer than 8 padding octets.
// Constant time: the block is laid out at a fixed length (k octets, or m's
// own length when that is longer) and every step (counting the leading zero
// octets, the type check, the separator search, the checks above and the
// copy of the message) goes over all of it with masks, with no branch and
// no memory access that depends on its octets. Only the length of the
// message handed back differs, and it is empty unless the block decodes.
DecodedSessionBlock decodeSessionBlock(std::span<const std::uint8_t> m, std::size_t k);

// decodeSessionBlock, with a fault raised as OpenPgpFailure "exception
// encrypting session info: " and the reason: "block truncated", "unknown
// block type", "block incorrect size" or "no data in block". That choice is
// the only branch on the block, made when decoding is done.
SecureBytes decodeSessionData(const SecureBytes& m, std::size_t k);

}  // namespace mailunwrap
