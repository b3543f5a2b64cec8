// The symmetric-key encrypted session key packet (RFC 4880 §5.3).
#pragma once

#include <cstdint>
#include <vector>

#include "base/streams.h"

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
    int s2kType() const { return s2kType_; }
    int s2kHashAlgorithm() const { return s2kHash_; }
    const std::vector<std::uint8_t>& s2kSalt() const { return salt_; }
    int s2kCount() const { return count_; }  // coded count octet, -1 if none
    const std::vector<std::uint8_t>& secKeyData() const { return secKeyData_; }

private:
    int version_ = 0;
    int encAlgorithm_ = 0;
    int s2kType_ = 0;
    int s2kHash_ = 0;
    std::vector<std::uint8_t> salt_;
    int count_ = -1;
    std::vector<std::uint8_t> secKeyData_;
};

}  // namespace mailunwrap
