// The public-key encrypted session key packet (RFC 4880 §5.1).
#pragma once

#include <cstdint>
#include <vector>

#include "base/streams.h"

namespace mailunwrap {

class PublicKeyEncSessionPacket {
public:
    // Parses a packet body. RSA (1, 2) carries one MPI, ElGamal (16, 20)
    // two, ECDH (18) is kept as raw octets; any other algorithm raises
    // IOFailure "unknown PGP public key algorithm encountered". A body that
    // ends early raises EndOfInputFailure.
    static PublicKeyEncSessionPacket read(InputStream& body);

    int version() const { return version_; }
    std::uint64_t keyId() const { return keyId_; }
    int algorithm() const { return algorithm_; }
    // The encrypted session key, each value as its octets (openpgp/mpi.h):
    // RSA m^e; ElGamal g^k, m*y^k.
    const std::vector<std::vector<std::uint8_t>>& encSessionKey() const { return mpis_; }
    // ECDH: the rest of the body as read.
    const std::vector<std::uint8_t>& rawSessionKey() const { return raw_; }

private:
    int version_ = 0;
    std::uint64_t keyId_ = 0;
    int algorithm_ = 0;
    std::vector<std::vector<std::uint8_t>> mpis_;
    std::vector<std::uint8_t> raw_;
};

}  // namespace mailunwrap
