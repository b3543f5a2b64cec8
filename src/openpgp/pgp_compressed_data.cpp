#include "openpgp/pgp_compressed_data.h"

#include "base/failures.h"
#include "compress/decompression.h"

namespace mailunwrap {

PGPCompressedData::PGPCompressedData(std::unique_ptr<BcpgInputStream> body)
    : body_(std::move(body)), algorithm_(body_->readByte()) {}

std::unique_ptr<InputStream> PGPCompressedData::getDataStream() {
    if (!body_) throw NullReferenceFailure();
    return decompressingStream(algorithm_, std::move(body_));
}

}  // namespace mailunwrap
