// The symmetric-key encrypted session key packet (RFC 4880 §5.3).
#pragma once

#include <cstdint>
#include <vector>

#include "base/streams.h"
#include "openpgp/s2k.h"

namespace mailunwrap {

class SymKeyEncSessionPacket {
public:
    // Parses a packet body: version, cipher, the string-to-key specifier
    // (RFC 4880 §3.7.1; GnuPG's type 101 carries "GNU" and a mode octet)
    // and the optional encrypted session key. A body that ends inside the
    // fixed fields raises EndOfInputFailure.
    static SymKeyEncSessionPacket read(InputStream& body);

    int version() const { return version_; }
    int encAlgorithm() const { return encAlgorithm_; }
    const S2K& s2k() const { return s2k_; }
    const std::vector<std::uint8_t>& secKeyData() const { return secKeyData_; }

private:
    int version_ = 0;
    int encAlgorithm_ = 0;
    S2K s2k_;
    std::vector<std::uint8_t> secKeyData_;
};

}  // namespace mailunwrap
