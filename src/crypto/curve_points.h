// Points of the named elliptic curves of EC keys (RFC 6637).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace mailunwrap {

// Whether `point`, encoded as SEC 1 §2.3.3 has it (0x04 and both
// coordinates, or 0x02/0x03 and x), is a point of the curve named by the
// dotted OID. Nothing when the curve's parameters are not at hand (the
// library knows most prime curves, not all).
std::optional<bool> isOnCurve(const std::string& dottedOid, std::span<const std::uint8_t> point);

}  // namespace mailunwrap
