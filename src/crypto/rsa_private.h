// The RSA private-key operation (RSADP, RFC 8017 §5.1.2) on an OpenPGP RSA
// key, computed by OpenSSL's libcrypto: blinded, constant-time CRT, with the
// result checked against the public exponent inside the library.
#pragma once

#include <botan/bigint.h>

#include "openpgp/pgp_private_key.h"

namespace mailunwrap {

// c^d mod n for the RSA key `key`. The caller has checked that the key's
// numbers are present (n, p, q >= 3; e, d, u >= 1) and that 0 <= c < n.
// The key is handed to the library afresh on every call, with a fresh
// blinding factor from the library's random generator (seeded by the
// operating system).
//
// A key the library refuses (an even prime, numbers that do not fit
// together so that neither the CRT nor the plain exponentiation gives a
// result) raises InvalidStateFailure "private key refused: " and the
// library's reason; a library that cannot be set up raises RuntimeFailure;
// memory exhaustion inside the library raises std::bad_alloc.
Botan::BigInt rsaPrivateOperation(const PGPPrivateKey& key, const Botan::BigInt& c);

}  // namespace mailunwrap
