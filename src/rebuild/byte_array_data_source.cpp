#include "rebuild/byte_array_data_source.h"

#include "base/failures.h"

namespace mailunwrap {

ByteArrayDataSource::ByteArrayDataSource(SharedBytes bytes, std::string type)
    : array(bytes ? std::move(bytes) : std::make_shared<const std::vector<std::uint8_t>>()),
      contentType(std::move(type)) {}

std::unique_ptr<InputStream> ByteArrayDataSource::getInputStream() const {
    return std::make_unique<SharedBytesInputStream>(array);
}

std::unique_ptr<OutputStream> ByteArrayDataSource::getOutputStream() { throw IOFailure(); }

}  // namespace mailunwrap
