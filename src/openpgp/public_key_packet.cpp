#include "openpgp/public_key_packet.h"

#include <optional>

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

}  // namespace

void PublicKeyPacket::readEcCurve(InputStream& in, KeyPoints points) {
    int len = readOctet(in);
    std::vector<std::uint8_t> oid(static_cast<std::size_t>(len));
    if (len > 0) readExactly(in, oid.data(), oid.size());
    if (len == 0 || len == 0xff) throw IOFailure("invalid curve OID length: " + std::to_string(len));
    auto dotted = oidToDotted(oid);
    if (!dotted) throw IOFailure("invalid curve OID encoding");
    curveOid_ = *dotted;
    const NamedCurve* curve = findNamedCurve(curveOid_);
    if (!curve) throw IOFailure(curveOid_ + " does not match any known curve.");
    if (!curve->primeField) throw IOFailure("Only FPCurves are supported.");
    a_ = readMpi(in);
    if (points == KeyPoints::Checked) checkPoint(*curve, a_);
}

PublicKeyPacket PublicKeyPacket::read(InputStream& source, KeyPoints points) {
    PublicKeyPacket k;
    RecordingInputStream in(source, k.encoded_);
    k.version_ = readOctet(in);
    k.time_ = static_cast<std::uint32_t>(readBigEndian(in, 4));
    if (k.version_ <= 3) k.validDays_ = static_cast<int>(readBigEndian(in, 2));
    k.algorithm_ = readOctet(in);
    switch (k.algorithm_) {
    case pkalgo::kRsaGeneral:
    case pkalgo::kRsaEncrypt:
    case pkalgo::kRsaSign:
        k.a_ = readMpi(in);
        k.b_ = readMpi(in);
        break;
    case pkalgo::kDsa:
        k.a_ = readMpi(in);
        k.b_ = readMpi(in);
        k.c_ = readMpi(in);
        k.d_ = readMpi(in);
        break;
    case pkalgo::kElGamalEncrypt:
    case pkalgo::kElGamalGeneral:
        k.a_ = readMpi(in);
        k.b_ = readMpi(in);
        k.c_ = readMpi(in);
        break;
    case pkalgo::kEcdh: {
        k.readEcCurve(in, points);
        // KDF parameters (RFC 6637 §9): size, reserved octet, hash, cipher.
        int size = readOctet(in);
        readOctet(in);
        k.kdfHash_ = readOctet(in);
        k.kdfSym_ = readOctet(in);
        if (size != 3) throw InvalidStateFailure("kdf parameters size of 3 expected.");
        if (k.kdfHash_ != hashalgo::kSha256 && k.kdfHash_ != hashalgo::kSha384 && k.kdfHash_ != hashalgo::kSha512)
            throw InvalidStateFailure("Hash algorithm must be SHA-256 or stronger.");
        if (k.kdfSym_ != symalgo::kAes128 && k.kdfSym_ != symalgo::kAes192 && k.kdfSym_ != symalgo::kAes256)
            throw InvalidStateFailure("Symmetric key algorithm must be AES-128 or stronger.");
        break;
    }
    case pkalgo::kEcdsa: k.readEcCurve(in, points); break;
    default: throw IOFailure("unknown PGP public key algorithm encountered");
    }
    return k;
}

}  // namespace mailunwrap
