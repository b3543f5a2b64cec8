#include "openpgp/signature_packet.h"

#include <algorithm>
#include <string>

#include "base/big_endian.h"
#include "base/failures.h"
#include "openpgp/mpi.h"
#include "openpgp/pgp_private_key.h"

namespace mailunwrap {

namespace {

// A subpacket area: its length in `lengthOctets` octets (2, or 4 for
// version 6), then the area. Taken in pieces as they come, so that a length
// the data does not back ends in EndOfInputFailure, not in a large
// allocation.
std::vector<std::uint8_t> readArea(InputStream& in, std::size_t lengthOctets = 2) {
    std::uint64_t left = readBigEndian(in, lengthOctets);
    std::vector<std::uint8_t> area;
    while (left > 0) {
        const std::size_t piece = static_cast<std::size_t>(std::min<std::uint64_t>(left, 65536));
        area.resize(area.size() + piece);
        readExactly(in, area.data() + area.size() - piece, piece);
        left -= piece;
    }
    return area;
}

// The public key algorithms whose signatures are read.
bool knownSignatureAlgorithm(int algorithm) {
    switch (algorithm) {
    case pkalgo::kRsaGeneral:
    case pkalgo::kRsaSign:
    case pkalgo::kDsa:
    case pkalgo::kEcdsa:
    case pkalgo::kEdDsa:
    case pkalgo::kElGamalEncrypt:
    case pkalgo::kElGamalGeneral:
    case pkalgo::kEd25519:
    case pkalgo::kEd448: return true;
    default: return algorithm >= 100 && algorithm <= 110;
    }
}

void writeArea(OutputStream& out, const std::vector<SignatureSubpacket>& subpackets) {
    VectorOutputStream area;
    for (const auto& sp : subpackets) sp.encode(area);
    // An area longer than its two-octet length allows cannot come from
    // parsing; write what the length can say.
    std::size_t n = area.bytes().size();
    writeBigEndian(out, n, 2);
    if (n) out.write(area.bytes().data(), n);
}

}  // namespace

SignaturePacket SignaturePacket::read(InputStream& body) {
    SignaturePacket sig;
    sig.version_ = readOctet(body);
    if (sig.version_ == 2 || sig.version_ == 3) {
        readOctet(body);  // length of the hashed material, always 5
        std::uint8_t fixed[15];
        readExactly(body, fixed, sizeof fixed);
        sig.signatureType_ = fixed[0];
        sig.creationTime_ = static_cast<std::uint32_t>(bigEndian(fixed + 1, 4));
        sig.keyId_ = bigEndian(fixed + 5, 8);
        sig.keyAlgorithm_ = fixed[13];
        sig.hashAlgorithm_ = fixed[14];
    } else if (sig.version_ == 4) {
        std::uint8_t fixed[3];
        readExactly(body, fixed, sizeof fixed);
        sig.signatureType_ = fixed[0];
        sig.keyAlgorithm_ = fixed[1];
        sig.hashAlgorithm_ = fixed[2];
        auto hashed = readArea(body);
        sig.hashed_ = parseSubpackets(hashed.data(), hashed.size());
        auto unhashed = readArea(body);
        sig.unhashed_ = parseSubpackets(unhashed.data(), unhashed.size());
    } else if (sig.version_ == 6) {
        sig.readVersion6(body);
        return sig;
    } else {
        throw RuntimeFailure("unsupported version: " + std::to_string(sig.version_));
    }
    readExactly(body, sig.fingerprint_, 2);

    int mpiCount = 0;
    switch (sig.keyAlgorithm_) {
    case pkalgo::kRsaGeneral:
    case pkalgo::kRsaSign: mpiCount = 1; break;
    case pkalgo::kDsa:
    case pkalgo::kEcdsa:
    case pkalgo::kEdDsa:
    case pkalgo::kElGamalEncrypt:
    case pkalgo::kElGamalGeneral: mpiCount = 2; break;
    default:
        // Ed25519 and Ed448 carry fixed-size fields rather than MPIs; the
        // experimental algorithms anything at all. Either way the rest of
        // the body is kept as read.
        if (sig.keyAlgorithm_ == pkalgo::kEd25519 || sig.keyAlgorithm_ == pkalgo::kEd448 ||
            (sig.keyAlgorithm_ >= 100 && sig.keyAlgorithm_ <= 110)) {
            std::uint8_t buf[4096];
            for (std::size_t got; (got = body.read(buf, sizeof buf)) != 0;)
                sig.raw_.insert(sig.raw_.end(), buf, buf + got);
            return sig;
        }
        throw IOFailure("unknown signature key algorithm: " + std::to_string(sig.keyAlgorithm_));
    }
    for (int i = 0; i < mpiCount; ++i) sig.mpis_.push_back(readMpi(body));
    return sig;
}

// Version 6 (RFC 9580 §5.2.3): the rest of the body after the version octet
// is kept whole, to be written back as it was; its fields are read from
// that copy.
void SignaturePacket::readVersion6(InputStream& body) {
    std::uint8_t buf[4096];
    for (std::size_t got; (got = body.read(buf, sizeof buf)) != 0;) raw_.insert(raw_.end(), buf, buf + got);
    MemoryInputStream in(raw_.data(), raw_.size());
    std::uint8_t fixed[3];
    readExactly(in, fixed, sizeof fixed);
    signatureType_ = fixed[0];
    keyAlgorithm_ = fixed[1];
    hashAlgorithm_ = fixed[2];
    if (!knownSignatureAlgorithm(keyAlgorithm_))
        throw IOFailure("unknown signature key algorithm: " + std::to_string(keyAlgorithm_));
    auto hashed = readArea(in, 4);
    hashed_ = parseSubpackets(hashed.data(), hashed.size());
    auto unhashed = readArea(in, 4);
    unhashed_ = parseSubpackets(unhashed.data(), unhashed.size());
    readExactly(in, fingerprint_, 2);
    salt_.resize(static_cast<std::size_t>(readOctet(in)));
    if (!salt_.empty()) readExactly(in, salt_.data(), salt_.size());
}

std::uint64_t SignaturePacket::keyId() const {
    if (version_ < 4) return keyId_;
    for (const auto* area : {&hashed_, &unhashed_})
        for (const auto& sp : *area)
            if (sp.type() == subpackettype::kIssuerKeyId && sp.data.size() == 8) return bigEndian(sp.data.data(), 8);
    if (version_ != 6) return 0;
    // The key version, then the fingerprint: a version 6 key's ID is its
    // first 8 octets, a version 4 key's its last 8.
    for (const auto* area : {&hashed_, &unhashed_})
        for (const auto& sp : *area) {
            if (sp.type() != subpackettype::kIssuerFingerprint || sp.data.empty()) continue;
            if (sp.data[0] == 6 && sp.data.size() == 33) return bigEndian(sp.data.data() + 1, 8);
            if (sp.data[0] == 4 && sp.data.size() == 21) return bigEndian(sp.data.data() + 13, 8);
        }
    return 0;
}

std::uint32_t SignaturePacket::creationTime() const {
    if (version_ < 4) return creationTime_;
    for (const auto& sp : hashed_)
        if (sp.type() == subpackettype::kCreationTime && sp.data.size() == 4)
            return static_cast<std::uint32_t>(bigEndian(sp.data.data(), 4));
    return 0;
}

void SignaturePacket::encodeBody(OutputStream& out) const {
    out.writeByte(static_cast<std::uint8_t>(version_));
    if (version_ == 6) {
        if (!raw_.empty()) out.write(raw_.data(), raw_.size());
        return;
    }
    if (version_ == 4) {
        std::uint8_t fixed[3] = {static_cast<std::uint8_t>(signatureType_), static_cast<std::uint8_t>(keyAlgorithm_),
                                 static_cast<std::uint8_t>(hashAlgorithm_)};
        out.write(fixed, 3);
        writeArea(out, hashed_);
        writeArea(out, unhashed_);
    } else {
        std::uint8_t fixed[16];
        fixed[0] = 5;
        fixed[1] = static_cast<std::uint8_t>(signatureType_);
        putBigEndian(fixed + 2, creationTime_, 4);
        putBigEndian(fixed + 6, keyId_, 8);
        fixed[14] = static_cast<std::uint8_t>(keyAlgorithm_);
        fixed[15] = static_cast<std::uint8_t>(hashAlgorithm_);
        out.write(fixed, sizeof fixed);
    }
    out.write(fingerprint_, 2);
    for (const auto& m : mpis_) writeMpi(out, m);
    if (!raw_.empty()) out.write(raw_.data(), raw_.size());
}

}  // namespace mailunwrap
