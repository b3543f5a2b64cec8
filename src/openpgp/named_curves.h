// The named elliptic curves that EC keys (RFC 6637) may name: the X9.62
// prime and binary curves, SEC 2 and the TeleTrusT brainpool curves of
// RFC 5639, looked up by object identifier.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace mailunwrap {

struct NamedCurve {
    const char* oid;  // dotted decimal
    const char* name;
    bool primeField;  // false: a characteristic-two (binary) field
    std::size_t fieldBits;
};

// The curve named by the dotted OID, or nullptr when none of the tables has
// it.
const NamedCurve* findNamedCurve(const std::string& dottedOid);

// Dotted decimal form of the DER contents octets of an OID (no tag, no
// length). Nothing when the octets are not a well-formed OID.
std::optional<std::string> oidToDotted(const std::vector<std::uint8_t>& contents);

}  // namespace mailunwrap
