// Multiprecision integers (RFC 4880 §3.2).
#pragma once

#include <botan/bigint.h>

#include "base/streams.h"

namespace mailunwrap {

// Reads one MPI: a two-octet bit count, then (bits + 7) / 8 octets of
// magnitude. Raises EndOfInputFailure (no message) when the data ends first.
Botan::BigInt readMpi(InputStream& in);

// Writes `v` as an MPI with its exact bit count.
void writeMpi(OutputStream& out, const Botan::BigInt& v);

}  // namespace mailunwrap
