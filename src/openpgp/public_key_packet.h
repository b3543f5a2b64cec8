// The public key packet (RFC 4880 §5.5.2, RFC 9580 §5.5.2, tags 6 and 14) and
// the public part of a secret key packet: versions 2 and 3 (RSA only, by key
// ID), version 4, and version 6 with its four-octet key material length,
// with the algorithm-specific fields of RFC 9580 §5.5.5.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/streams.h"
#include "crypto/ecdh.h"

namespace mailunwrap {

// Whether the public values of EC keys are checked: for the keys of the ring
// file, never for key packets met in a message, whose octets the sender
// chose. Checked means, right after the value is read: a NIST or brainpool
// point is an encoding of a point of its curve (SEC 1 §2.3.4: its form and
// length, and that it lies on the curve, by nettle for NIST's uncompressed
// points and by libcrypto, loaded on first use, for the others); a
// Curve25519Legacy or Ed25519Legacy point is 0x40 and 32 octets.
enum class KeyPoints { Unchecked, Checked };

class PublicKeyPacket {
public:
    // Reads the public key fields from `in`, leaving whatever follows them
    // unread. Raises IOFailure "unknown PGP public key algorithm
    // encountered" for an algorithm other than RSA, ElGamal, DSA, ECDH,
    // ECDSA, EdDSA, X25519, X448, Ed25519 and Ed448; for EC keys, IOFailure
    // "<OID> does not match any known curve." or "Only FPCurves are
    // supported.", "<OID> is a legacy curve, not allowed in a version 6
    // key", with KeyPoints::Checked IOFailure "invalid point encoding" or
    // "invalid point" right after the point, and, for ECDH,
    // InvalidStateFailure on refused KDF parameters; for a version 6 key
    // whose key material length differs from what its fields take,
    // IOFailure "key material length N does not match its fields";
    // EndOfInputFailure when the data ends.
    static PublicKeyPacket read(InputStream& in, KeyPoints points = KeyPoints::Unchecked);

    int version() const { return version_; }
    std::uint32_t creationTime() const { return time_; }
    int validDays() const { return validDays_; }  // versions 2 and 3
    int algorithm() const { return algorithm_; }

    // Algorithm-specific public values, each as its octets (openpgp/mpi.h).
    // RSA: n, e. DSA: p, q, g, y. ElGamal: p, g, y. ECDH, ECDSA, EdDSA: the
    // curve point as an MPI.
    using Number = std::vector<std::uint8_t>;
    const Number& n() const { return a_; }
    const Number& e() const { return b_; }
    const Number& p() const { return a_; }
    const Number& q() const { return b_; }  // DSA only
    const Number& g() const { return algorithmIsDsa() ? c_ : b_; }
    const Number& y() const { return algorithmIsDsa() ? d_ : c_; }
    const Number& point() const { return a_; }
    // X25519, X448, Ed25519, Ed448: the public key's native octets (32,
    // 56, 32, 57).
    const Number& nativeKey() const { return a_; }
    // ECDH, ECDSA and EdDSA: the curve OID in dotted form, and its octets as
    // stored (no length octet). ECDH: the KDF parameters' hash and cipher.
    const std::string& curveOid() const { return curveOid_; }
    const std::vector<std::uint8_t>& curveOidOctets() const { return oidOctets_; }
    int kdfHashAlgorithm() const { return kdfHash_; }
    int kdfSymmetricAlgorithm() const { return kdfSym_; }
    // The curve the key's shared secrets are computed on: for ECDH on a
    // curve of ecdhCurveOf (openpgp/named_curves.h), for X25519
    // (kCurve25519) and X448 (kX448). Nothing for any other key.
    std::optional<EcdhCurve> ecdhCurve() const { return ecdhCurve_; }

    // The octets the fields were read from: the packet body of a public key
    // packet, as hashed for the fingerprint.
    const std::vector<std::uint8_t>& encoded() const { return encoded_; }

private:
    bool algorithmIsDsa() const { return algorithm_ == 17; }
    void readFields(InputStream& in, KeyPoints points);
    void readCurveOid(InputStream& in);
    void readEcPoint(InputStream& in, KeyPoints points);

    int version_ = 0;
    std::uint32_t time_ = 0;
    int validDays_ = 0;
    int algorithm_ = 0;
    Number a_, b_, c_, d_;
    std::string curveOid_;
    std::vector<std::uint8_t> oidOctets_;
    int kdfHash_ = 0;
    int kdfSym_ = 0;
    std::optional<EcdhCurve> ecdhCurve_;
    std::vector<std::uint8_t> encoded_;
};

}  // namespace mailunwrap
