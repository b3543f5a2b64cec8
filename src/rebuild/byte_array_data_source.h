// A read-only data source over bytes in memory with a fixed content type.
#pragma once

#include <string>

#include "mime/byte_range.h"
#include "mime/data_source.h"

namespace mailunwrap {

class ByteArrayDataSource : public DataSource {
public:
    ByteArrayDataSource(SharedBytes bytes, std::string type);

    std::string getContentType() const override { return contentType; }
    // Always present: the empty name.
    std::optional<std::string> getName() const override { return std::string(); }
    // A new reader over the whole array on every call.
    std::unique_ptr<InputStream> getInputStream() const override;
    // Always raises IOFailure without message.
    std::unique_ptr<OutputStream> getOutputStream() override;
    std::optional<ByteRange> heldBytes() const override { return ByteRange(array); }

    const SharedBytes array;
    const std::string contentType;
};

}  // namespace mailunwrap
