#include "openpgp/signature_subpacket.h"

#include "base/failures.h"
#include "openpgp/new_format_length.h"

namespace mailunwrap {

void SignatureSubpacket::encode(OutputStream& out) const {
    // The length counts the type octet (RFC 4880 §5.2.3.1).
    writeNewFormatLength(out, data.size() + 1);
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
        const std::uint64_t len = decodeNewFormatLength(area[pos++], PartialLengths::None, next).length;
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
