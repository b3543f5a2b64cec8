#include "openpgp/signature_subpacket.h"

#include "base/big_endian.h"
#include "base/failures.h"

namespace mailunwrap {

void SignatureSubpacket::encode(OutputStream& out) const {
    // The length counts the type octet (RFC 4880 §5.2.3.1).
    std::size_t len = data.size() + 1;
    if (len < 192) {
        out.writeByte(static_cast<std::uint8_t>(len));
    } else if (len <= 8383) {
        std::size_t v = len - 192;
        writeBigEndian(out, v + (192 << 8), 2);
    } else {
        out.writeByte(0xff);
        writeBigEndian(out, len, 4);
    }
    out.writeByte(typeOctet);
    if (!data.empty()) out.write(data.data(), data.size());
}

std::vector<SignatureSubpacket> parseSubpackets(const std::uint8_t* area, std::size_t size) {
    std::vector<SignatureSubpacket> result;
    std::size_t pos = 0;
    auto next = [&]() -> std::uint64_t {
        if (pos >= size) throw EndOfInputFailure();
        return area[pos++];
    };
    while (pos < size) {
        std::uint64_t len = next();
        if (len >= 192 && len < 255) {
            len = ((len - 192) << 8) + next() + 192;
        } else if (len == 255) {
            len = 0;
            for (int i = 0; i < 4; ++i) len = (len << 8) | next();
        }
        if (len == 0) throw IOFailure("invalid signature subpacket length");
        SignatureSubpacket sp;
        sp.typeOctet = static_cast<std::uint8_t>(next());
        std::uint64_t dataLen = len - 1;
        if (dataLen > size - pos) throw EndOfInputFailure();
        sp.data.assign(area + pos, area + pos + dataLen);
        pos += static_cast<std::size_t>(dataLen);
        result.push_back(std::move(sp));
    }
    return result;
}

}  // namespace mailunwrap
