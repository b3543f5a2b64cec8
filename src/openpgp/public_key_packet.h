// The public key packet (RFC 4880 §5.5.2, tags 6 and 14) and the public
// part of a secret key packet: versions 2 and 3 (RSA only, by key ID) and
// version 4, with the algorithm-specific fields of §5.5.2 and RFC 6637.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/streams.h"

namespace mailunwrap {

// Whether the point of an EC key is decoded and checked (SEC 1 §2.3.4: its
// encoding, and that it lies on its curve, by libcrypto loaded on first
// use): for the keys of the ring file, never for key packets met in a
// message, whose octets the sender chose.
enum class KeyPoints { Unchecked, Checked };

class PublicKeyPacket {
public:
    // Reads the public key fields from `in`, leaving whatever follows them
    // unread. Raises IOFailure "unknown PGP public key algorithm
    // encountered" for an algorithm other than RSA, ElGamal, DSA, ECDH and
    // ECDSA; for EC keys, IOFailure "<OID> does not match any known curve."
    // or "Only FPCurves are supported.", with KeyPoints::Checked IOFailure
    // "invalid point encoding" or "invalid point" right after the point,
    // and, for ECDH, InvalidStateFailure on refused KDF parameters;
    // EndOfInputFailure when the data ends.
    static PublicKeyPacket read(InputStream& in, KeyPoints points = KeyPoints::Unchecked);

    int version() const { return version_; }
    std::uint32_t creationTime() const { return time_; }
    int validDays() const { return validDays_; }  // versions 2 and 3
    int algorithm() const { return algorithm_; }

    // Algorithm-specific public values, each as its octets (openpgp/mpi.h).
    // RSA: n, e. DSA: p, q, g, y. ElGamal: p, g, y. ECDH/ECDSA: the curve
    // point as an MPI.
    using Number = std::vector<std::uint8_t>;
    const Number& n() const { return a_; }
    const Number& e() const { return b_; }
    const Number& p() const { return a_; }
    const Number& q() const { return b_; }  // DSA only
    const Number& g() const { return algorithmIsDsa() ? c_ : b_; }
    const Number& y() const { return algorithmIsDsa() ? d_ : c_; }
    const Number& point() const { return a_; }
    // ECDH and ECDSA: the curve OID in dotted form; ECDH: KDF parameters.
    const std::string& curveOid() const { return curveOid_; }
    int kdfHashAlgorithm() const { return kdfHash_; }
    int kdfSymmetricAlgorithm() const { return kdfSym_; }

    // The octets the fields were read from: the packet body of a public key
    // packet, as hashed for the fingerprint.
    const std::vector<std::uint8_t>& encoded() const { return encoded_; }

private:
    bool algorithmIsDsa() const { return algorithm_ == 17; }
    void readEcCurve(InputStream& in, KeyPoints points);

    int version_ = 0;
    std::uint32_t time_ = 0;
    int validDays_ = 0;
    int algorithm_ = 0;
    Number a_, b_, c_, d_;
    std::string curveOid_;
    int kdfHash_ = 0;
    int kdfSym_ = 0;
    std::vector<std::uint8_t> encoded_;
};

}  // namespace mailunwrap
