#include "openpgp/pgp_literal_data.h"

#include "base/big_endian.h"
#include "base/failures.h"

namespace mailunwrap {

LiteralDataHeader readLiteralDataHeader(InputStream& body) {
    LiteralDataHeader h;
    h.format = body.readByte();
    int nameLength = h.format < 0 ? -1 : body.readByte();
    if (nameLength < 0) throw EndOfInputFailure("literal data packet ends before its file name");
    std::uint8_t name[255];
    std::size_t got = readUpTo(body, name, static_cast<std::size_t>(nameLength));
    h.fileName.assign(reinterpret_cast<const char*>(name), got);
    std::uint8_t date[4] = {0, 0, 0, 0};
    readUpTo(body, date, 4);
    h.modificationTime = static_cast<std::uint32_t>(bigEndian(date, 4));
    return h;
}

PGPLiteralData::PGPLiteralData(std::unique_ptr<BcpgInputStream> body)
    : body_(std::move(body)), header_(readLiteralDataHeader(*body_)) {}

}  // namespace mailunwrap
