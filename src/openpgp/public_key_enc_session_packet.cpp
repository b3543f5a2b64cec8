#include "openpgp/public_key_enc_session_packet.h"

#include "base/big_endian.h"
#include "base/failures.h"
#include "openpgp/mpi.h"
#include "openpgp/pgp_private_key.h"

namespace mailunwrap {

PublicKeyEncSessionPacket PublicKeyEncSessionPacket::read(InputStream& body) {
    PublicKeyEncSessionPacket p;
    std::uint8_t fixed[10];
    readExactly(body, fixed, sizeof fixed);
    p.version_ = fixed[0];
    p.keyId_ = bigEndian(fixed + 1, 8);
    p.algorithm_ = fixed[9];
    switch (p.algorithm_) {
    case pkalgo::kRsaGeneral:
    case pkalgo::kRsaEncrypt: p.mpis_.push_back(readMpi(body)); break;
    case pkalgo::kElGamalEncrypt:
    case pkalgo::kElGamalGeneral:
        p.mpis_.push_back(readMpi(body));
        p.mpis_.push_back(readMpi(body));
        break;
    case pkalgo::kEcdh: {
        std::uint8_t buf[1024];
        for (std::size_t got; (got = body.read(buf, sizeof buf)) != 0;) p.raw_.insert(p.raw_.end(), buf, buf + got);
        break;
    }
    default: throw IOFailure("unknown PGP public key algorithm encountered");
    }
    return p;
}

}  // namespace mailunwrap
