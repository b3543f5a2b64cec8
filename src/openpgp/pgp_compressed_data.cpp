#include "openpgp/pgp_compressed_data.h"

#include "compress/decompression.h"

namespace mailunwrap {

PGPCompressedData::PGPCompressedData(std::unique_ptr<BcpgInputStream> body)
    : body_(std::move(body)), algorithm_(body_->readByte()) {}

std::unique_ptr<InputStream> PGPCompressedData::getDataStream() { return decompressingStream(algorithm_, *body_); }

}  // namespace mailunwrap
