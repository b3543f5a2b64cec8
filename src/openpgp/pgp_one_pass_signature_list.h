// A run of one-pass signature packets as the object reader returns it.
#pragma once

#include "openpgp/one_pass_signature_packet.h"
#include "openpgp/pgp_packet_list.h"

namespace mailunwrap {

class PGPOnePassSignatureList : public PGPPacketList<OnePassSignaturePacket> {
public:
    using PGPPacketList::PGPPacketList;
    const char* typeName() const override { return "PGPOnePassSignatureList"; }
};

}  // namespace mailunwrap
