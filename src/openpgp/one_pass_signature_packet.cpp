#include "openpgp/one_pass_signature_packet.h"

#include "base/big_endian.h"

namespace mailunwrap {

OnePassSignaturePacket OnePassSignaturePacket::read(InputStream& body) {
    std::uint8_t b[13];
    readExactly(body, b, sizeof b);
    OnePassSignaturePacket p;
    p.version_ = b[0];
    p.signatureType_ = b[1];
    p.hashAlgorithm_ = b[2];
    p.keyAlgorithm_ = b[3];
    p.keyId_ = bigEndian(b + 4, 8);
    p.nested_ = b[12];
    return p;
}

}  // namespace mailunwrap
