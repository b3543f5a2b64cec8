// The named elliptic curves that EC keys (RFC 6637) may name: the X9.62
// prime and binary curves, SEC 2 and the TeleTrusT brainpool curves of
// RFC 5639, looked up by object identifier; OpenPGP's own OIDs for
// Curve25519 and Ed25519 (RFC 9580 §9.2); and the curves ECDH runs on.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "crypto/ecdh.h"

namespace mailunwrap {

struct NamedCurve {
    const char* oid;  // dotted decimal
    const char* name;
    bool primeField;  // false: a characteristic-two (binary) field
    std::size_t fieldBits;
};

// The curve named by the dotted OID, or nullptr when none of the tables has
// it (OpenPGP's own OIDs below are in none of them).
const NamedCurve* findNamedCurve(const std::string& dottedOid);

// The legacy OIDs of RFC 9580 §9.2, for ECDH (18) and EdDSA (22) keys of
// version 4 only: Curve25519Legacy and Ed25519Legacy. Their points are
// 0x40 followed by the 32 native octets.
inline constexpr const char* kCurve25519LegacyOid = "1.3.6.1.4.1.3029.1.5.1";
inline constexpr const char* kEd25519LegacyOid = "1.3.6.1.4.1.11591.15.1";

// The curve an ECDH key on the curve of this dotted OID computes its shared
// secret on: NIST P-256, P-384, P-521, brainpoolP256r1, brainpoolP384r1,
// brainpoolP512r1 (RFC 9580 §9.2) and Curve25519Legacy. Nothing for any
// other curve.
std::optional<EcdhCurve> ecdhCurveOf(const std::string& dottedOid);

// The curve's name as the tables give it, "Curve25519Legacy" or
// "Ed25519Legacy"; the dotted OID itself for a curve none of them knows.
std::string curveName(const std::string& dottedOid);

// Dotted decimal form of the DER contents octets of an OID (no tag, no
// length). Nothing when the octets are not a well-formed OID.
std::optional<std::string> oidToDotted(const std::vector<std::uint8_t>& contents);

}  // namespace mailunwrap
