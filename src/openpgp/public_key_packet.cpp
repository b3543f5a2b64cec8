#include "openpgp/public_key_packet.h"

#include <algorithm>

#include "base/big_endian.h"
#include "base/failures.h"
#include "crypto/algorithms.h"
#include "crypto/curve_points.h"
#include "openpgp/mpi.h"
#include "openpgp/named_curves.h"
#include "openpgp/pgp_private_key.h"

namespace mailunwrap {

namespace {

// Passes reads through and keeps a copy of every octet. Made for one read
// of the fields, it borrows the stream: the caller reads on after it.
class RecordingInputStream : public InputStream {
public:
    RecordingInputStream(InputStream& in, std::vector<std::uint8_t>& out) : in_(in), out_(out) {}
    std::size_t read(std::uint8_t* buf, std::size_t n) override {
        std::size_t got = in_.read(buf, n);
        out_.insert(out_.end(), buf, buf + got);
        return got;
    }
    int readByte() override {
        int b = in_.readByte();
        if (b >= 0) out_.push_back(static_cast<std::uint8_t>(b));
        return b;
    }

private:
    InputStream& in_;
    std::vector<std::uint8_t>& out_;
};

// The key material of a version 6 key (RFC 9580 §5.5.2.3): the fields of its
// algorithm must take exactly the octets its length gives. Reading past them
// is refused at once; finish() refuses octets left over.
class KeyMaterialStream : public InputStream {
public:
    KeyMaterialStream(InputStream& in, std::uint64_t length) : in_(in), length_(length), left_(length) {}
    std::size_t read(std::uint8_t* buf, std::size_t n) override {
        if (n == 0) return 0;
        if (left_ == 0) mismatch();
        const std::size_t got = in_.read(buf, static_cast<std::size_t>(std::min<std::uint64_t>(n, left_)));
        left_ -= got;
        return got;
    }
    int readByte() override {
        if (left_ == 0) mismatch();
        const int b = in_.readByte();
        if (b >= 0) --left_;
        return b;
    }
    void finish() const {
        if (left_ != 0) mismatch();
    }

private:
    [[noreturn]] void mismatch() const {
        throw IOFailure("key material length " + std::to_string(length_) + " does not match its fields");
    }
    InputStream& in_;
    std::uint64_t length_;
    std::uint64_t left_;
};

// Checks that the point is an encoding of a point of the curve (SEC 1
// §2.3.4): uncompressed or compressed, of the curve's size, and, where the
// curve's parameters are at hand, on the curve.
void checkPoint(const NamedCurve& curve, const std::vector<std::uint8_t>& bytes) {
    std::size_t flen = (curve.fieldBits + 7) / 8;
    bool shapeOk = !bytes.empty() && ((bytes[0] == 0x04 && bytes.size() == 1 + 2 * flen) ||
                                      ((bytes[0] == 0x02 || bytes[0] == 0x03) && bytes.size() == 1 + flen));
    if (!shapeOk) throw IOFailure("invalid point encoding");
    // Curves whose parameters are not at hand get the shape check only.
    const std::optional<bool> onCurve = isOnCurve(curve.oid, bytes);
    if (onCurve && !*onCurve) throw IOFailure("invalid point");
}

// Curve25519Legacy and Ed25519Legacy points (RFC 9580 §11.2.2): 0x40 and the
// 32 native octets. Every such string is taken: X25519 and Ed25519 have no
// points off the curve to refuse here.
void checkPrefixedNativePoint(const std::vector<std::uint8_t>& bytes) {
    if (bytes.size() != 33 || bytes[0] != 0x40) throw IOFailure("invalid point encoding");
}

// The octets of the native public key of X25519, X448, Ed25519 and Ed448.
std::size_t nativeKeyLength(int algorithm) {
    switch (algorithm) {
    case pkalgo::kX25519:
    case pkalgo::kEd25519: return 32;
    case pkalgo::kX448: return 56;
    default: return 57;  // Ed448
    }
}

}  // namespace

void PublicKeyPacket::readCurveOid(InputStream& in) {
    int len = readOctet(in);
    oidOctets_.resize(static_cast<std::size_t>(len));
    if (len > 0) readExactly(in, oidOctets_.data(), oidOctets_.size());
    if (len == 0 || len == 0xff) throw IOFailure("invalid curve OID length: " + std::to_string(len));
    auto dotted = oidToDotted(oidOctets_);
    if (!dotted) throw IOFailure("invalid curve OID encoding");
    curveOid_ = *dotted;
}

// ECDH, ECDSA: a curve of the tables; ECDH also Curve25519Legacy; EdDSA
// Ed25519Legacy only. The legacy OIDs are for version 4 keys (RFC 9580
// §9.2).
void PublicKeyPacket::readEcPoint(InputStream& in, KeyPoints points) {
    const bool legacy = (algorithm_ == pkalgo::kEcdh && curveOid_ == kCurve25519LegacyOid) ||
                        (algorithm_ == pkalgo::kEdDsa && curveOid_ == kEd25519LegacyOid);
    const NamedCurve* curve = algorithm_ == pkalgo::kEdDsa ? nullptr : findNamedCurve(curveOid_);
    if (!legacy && !curve) throw IOFailure(curveOid_ + " does not match any known curve.");
    if (legacy && version_ >= 6)
        throw IOFailure(curveOid_ + " is a legacy curve, not allowed in a version " + std::to_string(version_) +
                        " key");
    if (curve && !curve->primeField) throw IOFailure("Only FPCurves are supported.");
    a_ = readMpi(in);
    if (points == KeyPoints::Checked) {
        if (legacy) checkPrefixedNativePoint(a_);
        else checkPoint(*curve, a_);
    }
}

void PublicKeyPacket::readFields(InputStream& in, KeyPoints points) {
    switch (algorithm_) {
    case pkalgo::kRsaGeneral:
    case pkalgo::kRsaEncrypt:
    case pkalgo::kRsaSign:
        a_ = readMpi(in);
        b_ = readMpi(in);
        break;
    case pkalgo::kDsa:
        a_ = readMpi(in);
        b_ = readMpi(in);
        c_ = readMpi(in);
        d_ = readMpi(in);
        break;
    case pkalgo::kElGamalEncrypt:
    case pkalgo::kElGamalGeneral:
        a_ = readMpi(in);
        b_ = readMpi(in);
        c_ = readMpi(in);
        break;
    case pkalgo::kEcdh: {
        readCurveOid(in);
        readEcPoint(in, points);
        // KDF parameters (RFC 6637 §9): size, reserved octet, hash, cipher.
        int size = readOctet(in);
        readOctet(in);
        kdfHash_ = readOctet(in);
        kdfSym_ = readOctet(in);
        if (size != 3) throw InvalidStateFailure("kdf parameters size of 3 expected.");
        if (kdfHash_ != hashalgo::kSha256 && kdfHash_ != hashalgo::kSha384 && kdfHash_ != hashalgo::kSha512)
            throw InvalidStateFailure("Hash algorithm must be SHA-256 or stronger.");
        if (kdfSym_ != symalgo::kAes128 && kdfSym_ != symalgo::kAes192 && kdfSym_ != symalgo::kAes256)
            throw InvalidStateFailure("Symmetric key algorithm must be AES-128 or stronger.");
        ecdhCurve_ = ecdhCurveOf(curveOid_);
        break;
    }
    case pkalgo::kEcdsa:
    case pkalgo::kEdDsa:
        readCurveOid(in);
        readEcPoint(in, points);
        break;
    case pkalgo::kX25519:
    case pkalgo::kX448:
    case pkalgo::kEd25519:
    case pkalgo::kEd448:
        a_.resize(nativeKeyLength(algorithm_));
        readExactly(in, a_.data(), a_.size());
        if (algorithm_ == pkalgo::kX25519) ecdhCurve_ = EcdhCurve::kCurve25519;
        if (algorithm_ == pkalgo::kX448) ecdhCurve_ = EcdhCurve::kX448;
        break;
    default: throw IOFailure("unknown PGP public key algorithm encountered");
    }
}

PublicKeyPacket PublicKeyPacket::read(InputStream& source, KeyPoints points) {
    PublicKeyPacket k;
    RecordingInputStream in(source, k.encoded_);
    k.version_ = readOctet(in);
    k.time_ = static_cast<std::uint32_t>(readBigEndian(in, 4));
    if (k.version_ <= 3) k.validDays_ = static_cast<int>(readBigEndian(in, 2));
    k.algorithm_ = readOctet(in);
    if (k.version_ == 6) {
        KeyMaterialStream material(in, readBigEndian(in, 4));
        k.readFields(material, points);
        material.finish();
    } else {
        k.readFields(in, points);
    }
    return k;
}

}  // namespace mailunwrap
