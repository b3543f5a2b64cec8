// The elliptic-curve Diffie-Hellman primitive of ECDH session keys (RFC 9580
// §5.1.5-5.1.7, §11.5): the shared secret of a recipient's secret scalar and
// a sender's ephemeral point. NIST curves, X25519 and X448 from nettle; the
// brainpool curves from OpenSSL's libcrypto, loaded on first use.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "crypto/secure_bytes.h"

namespace mailunwrap {

enum class EcdhCurve { kP256, kP384, kP521, kBrainpoolP256r1, kBrainpoolP384r1, kBrainpoolP512r1, kCurve25519, kX448 };

// The octets of a field element: 32 48 66 32 48 64 32 56.
std::size_t ecdhFieldSize(EcdhCurve curve);

// The shared secret of `scalar` and `point` on `curve`, in secret memory.
//
// Weierstrass curves (NIST, brainpool): the scalar big-endian (leading zeros
// allowed, at most as many octets as the group order has), in [1, order-1];
// the point 0x04 || x || y, each coordinate field-size octets (compressed
// forms are refused). The result is the x coordinate of scalar*point,
// field-size octets.
//
// kCurve25519 / kX448: scalar and point as RFC 7748 has them, 32 / 56 native
// (little-endian) octets; the result is the X25519 / X448 function's output
// (the scalar is clamped as RFC 7748 §5 says, the top bit of a Curve25519
// point ignored).
//
// Reports, never a wrong value:
// - ArgumentFailure "ECDH point is not on the curve" for a point of another
//   length or form, or off the curve, and "ECDH shared secret is zero" for
//   a Montgomery point of low order;
// - InvalidStateFailure "ECDH secret scalar out of range" for a scalar too
//   long, 0, or not below the order (Weierstrass), or of another length
//   (Montgomery);
// - for brainpool, RuntimeFailure "Brainpool ECDH needs libcrypto.so.3,
//   which cannot be loaded: <reason>".
SecureBytes ecdhSharedSecret(EcdhCurve curve, std::span<const std::uint8_t> scalar,
                             std::span<const std::uint8_t> point);

}  // namespace mailunwrap
