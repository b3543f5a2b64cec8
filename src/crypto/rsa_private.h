// The RSA private-key operation (RSADP, RFC 8017 §5.1.2) on an OpenPGP RSA
// key, computed by hogweed's rsa_compute_root_tr: blinded, side-channel
// silent CRT (GMP's mpn_sec_* functions), its result checked with the
// public exponent.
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
// (leading zeros kept). The caller has checked that the key's numbers are
// present (n, p, q >= 3; e, d, u >= 1); a value not below n raises
// InvalidStateFailure "private key refused: the value is not below the
// modulus". Every call blinds with fresh randomness from getrandom.
//
// The CRT numbers are checked before hogweed sees them, in time that
// depends on the lengths only (p, q odd; p * q = n; 1 <= u < p; no CRT
// exponent 0), as hogweed aborts or writes out of bounds on numbers that do
// not fit together. A key that fails those checks (an even prime among
// them), or whose CRT result fails the check with e, is used through the
// plain exponentiation c^d mod n (mpn_sec_powm), whose result counts only
// if its e-th power is c again; else InvalidStateFailure "private key
// refused: " and the reason. Memory exhaustion raises std::bad_alloc.
SecureBytes rsaPrivateOperation(const RsaPrivateNumbers& key, std::span<const std::uint8_t> c);

}  // namespace mailunwrap
