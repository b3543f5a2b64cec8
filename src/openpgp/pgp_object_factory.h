// The object reader: turns the next packets of a stream into one object
// chosen by the tag of the next packet (RFC 4880 §4.3).
#pragma once

#include <memory>

#include "base/streams.h"
#include "openpgp/bcpg_input_stream.h"
#include "openpgp/pgp_object.h"
#include "openpgp/public_key_packet.h"

namespace mailunwrap {

class PGPObjectFactory {
public:
    // `points`: whether the points of EC keys in key objects are checked,
    // KeyPoints::Checked for the ring file only (PublicKeyPacket).
    explicit PGPObjectFactory(std::unique_ptr<InputStream> in, KeyPoints points = KeyPoints::Unchecked)
        : in_(std::move(in)), points_(points) {}

    // The next object, or nullptr at the end of the data:
    //   1, 3  PGPEncryptedDataList       2  PGPSignatureList
    //   4     PGPOnePassSignatureList    5  secret key ring
    //   6     public key ring            8  PGPCompressedData
    //   10    PGPMarker                  11 PGPLiteralData
    //   14    public subkey              60 to 63 PGPExperimental
    // Any other tag raises IOFailure "unknown object in stream: N".
    // Compressed and literal data leave their contents unread: the next
    // call reads on from where they stopped. The objects that keep a packet
    // body (compressed, literal and experimental data, the data packet of
    // an encrypted-data list) read it through this reader's stream, so they
    // must not outlive the reader (see PacketHeader).
    std::unique_ptr<PGPObject> nextObject();

    // The packet stream objects are read from.
    BcpgInputStream& stream() { return in_; }

private:
    BcpgInputStream in_;
    KeyPoints points_;
};

}  // namespace mailunwrap
