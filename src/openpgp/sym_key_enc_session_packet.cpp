#include "openpgp/sym_key_enc_session_packet.h"

#include "base/failures.h"

namespace mailunwrap {

SymKeyEncSessionPacket SymKeyEncSessionPacket::read(InputStream& body) {
    SymKeyEncSessionPacket p;
    p.version_ = readOctet(body);
    p.encAlgorithm_ = readOctet(body);
    p.s2k_ = S2K::read(body);
    std::uint8_t buf[256];
    for (std::size_t got; (got = body.read(buf, sizeof buf)) != 0;)
        p.secKeyData_.insert(p.secKeyData_.end(), buf, buf + got);
    return p;
}

}  // namespace mailunwrap
