// The RSA private-key operation (RSADP, RFC 8017 §5.1.2) on an OpenPGP RSA
// key, computed by OpenSSL's libcrypto: blinded, constant-time CRT, with the
// result checked against the public exponent inside the library.
#pragma once

#include <cstdint>
#include <span>

#include "crypto/secure_bytes.h"

namespace mailunwrap {

// The numbers of an RSA private key, each as its octets, most significant
// first. u = p^-1 mod q, as OpenPGP stores it.
struct RsaPrivateNumbers {
    std::span<const std::uint8_t> n, e, d, p, q, u;
};

// RSA decryption of c (RFC 4880 §5.1) after checking the key and the value:
// InvalidStateFailure "RSA private key parameters are not usable" unless
// n, p, q >= 3 and e, d, u >= 1; DataLengthFailure "attempt to process
// message too long for cipher" when c is longer than n, and "input too
// large for RSA cipher." when c >= n. Then as rsaPrivateOperation.
SecureBytes rsaDecrypt(const RsaPrivateNumbers& key, std::span<const std::uint8_t> c);

// c^d mod n for the RSA key `key`, as exactly as many octets as n has
// (leading zeros kept). The caller has checked that the key's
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
SecureBytes rsaPrivateOperation(const RsaPrivateNumbers& key, std::span<const std::uint8_t> c);

}  // namespace mailunwrap
