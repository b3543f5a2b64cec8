// The one-pass signature packet (RFC 4880 §5.4).
#pragma once

#include <cstdint>

#include "base/streams.h"

namespace mailunwrap {

class OnePassSignaturePacket {
public:
    // Parses the 13 octets of a packet body; EndOfInputFailure when fewer.
    static OnePassSignaturePacket read(InputStream& body);

    int version() const { return version_; }
    int signatureType() const { return signatureType_; }
    int hashAlgorithm() const { return hashAlgorithm_; }
    int keyAlgorithm() const { return keyAlgorithm_; }
    std::uint64_t keyId() const { return keyId_; }
    bool isNested() const { return nested_ == 0; }  // 0: another one-pass packet follows

private:
    int version_ = 0;
    int signatureType_ = 0;
    int hashAlgorithm_ = 0;
    int keyAlgorithm_ = 0;
    std::uint64_t keyId_ = 0;
    int nested_ = 0;
};

}  // namespace mailunwrap
