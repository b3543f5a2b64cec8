// A run of signature packets as the object reader returns it.
#pragma once

#include "openpgp/pgp_packet_list.h"
#include "openpgp/pgp_signature.h"

namespace mailunwrap {

class PGPSignatureList : public PGPPacketList<PGPSignature> {
public:
    using PGPPacketList::PGPPacketList;
    const char* typeName() const override { return "PGPSignatureList"; }
};

}  // namespace mailunwrap
