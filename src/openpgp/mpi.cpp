#include "openpgp/mpi.h"

#include <botan/secmem.h>

namespace mailunwrap {

Botan::BigInt readMpi(InputStream& in) {
    std::uint8_t len[2];
    readExactly(in, len, 2);
    std::size_t bits = (std::size_t{len[0]} << 8) | len[1];
    Botan::secure_vector<std::uint8_t> bytes((bits + 7) / 8);
    if (!bytes.empty()) readExactly(in, bytes.data(), bytes.size());
    return Botan::BigInt(bytes.data(), bytes.size());
}

void writeMpi(OutputStream& out, const Botan::BigInt& v) {
    std::size_t bits = v.bits();
    std::uint8_t len[2] = {static_cast<std::uint8_t>(bits >> 8), static_cast<std::uint8_t>(bits)};
    out.write(len, 2);
    std::vector<std::uint8_t> bytes(v.bytes());
    if (!bytes.empty()) {
        v.binary_encode(bytes.data());
        out.write(bytes.data(), bytes.size());
    }
}

}  // namespace mailunwrap
