#include "openpgp/sym_key_enc_session_packet.h"

#include "base/failures.h"

namespace mailunwrap {

SymKeyEncSessionPacket SymKeyEncSessionPacket::read(InputStream& body) {
    SymKeyEncSessionPacket p;
    p.version_ = readOctet(body);
    p.encAlgorithm_ = readOctet(body);
    p.s2kType_ = readOctet(body);
    p.s2kHash_ = readOctet(body);
    if (p.s2kType_ == 1 || p.s2kType_ == 3) {
        p.salt_.resize(8);
        readExactly(body, p.salt_.data(), 8);
        if (p.s2kType_ == 3) p.count_ = readOctet(body);
    } else if (p.s2kType_ == 101) {
        std::uint8_t gnu[4];  // "GNU" and the protection mode
        readExactly(body, gnu, sizeof gnu);
    }
    std::uint8_t buf[256];
    for (std::size_t got; (got = body.read(buf, sizeof buf)) != 0;) p.secKeyData_.insert(p.secKeyData_.end(), buf, buf + got);
    return p;
}

}  // namespace mailunwrap
