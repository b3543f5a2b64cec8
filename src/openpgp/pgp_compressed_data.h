// Compressed data (RFC 4880 §5.6): the algorithm octet is read when the
// object is made; the compressed body is left for getDataStream.
#pragma once

#include <memory>

#include "openpgp/bcpg_input_stream.h"
#include "openpgp/pgp_object.h"

namespace mailunwrap {

class PGPCompressedData : public PGPObject {
public:
    explicit PGPCompressedData(std::unique_ptr<BcpgInputStream> body);
    const char* typeName() const override { return "PGPCompressedData"; }

    // The algorithm octet, -1 when the body is empty.
    int algorithm() const { return algorithm_; }
    // The decompressed data. The body is handed over to it, so this can be
    // asked once; again, it raises NullReferenceFailure. An unknown
    // algorithm raises OpenPgpFailure. The body still reads through the
    // object reader's stream (see PacketHeader).
    std::unique_ptr<InputStream> getDataStream();

private:
    std::unique_ptr<BcpgInputStream> body_;
    int algorithm_;
};

}  // namespace mailunwrap
