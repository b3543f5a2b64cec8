// What a part holds as replacement content: either a data source, or an
// in-memory content object with a media type string.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "base/streams.h"
#include "mime/data_source.h"

namespace mailunwrap {

class DataHandler {
public:
    explicit DataHandler(std::shared_ptr<const DataSource> source);
    DataHandler(std::shared_ptr<ContentObject> object, std::string mimeType);

    std::string getContentType() const;
    // The data source's name; absent for an object.
    std::optional<std::string> getName() const;
    // nullptr for an object.
    const std::shared_ptr<const DataSource>& dataSource() const { return source_; }
    // For a data source, what the registry's handler for its type makes of
    // it (nullptr when the registry has none); for an object, the object.
    std::shared_ptr<ContentObject> content() const;
    // The content bytes: the data source's, or the object written by its
    // handler.
    std::unique_ptr<InputStream> getInputStream() const;
    // Writes the content bytes: the data source's unchanged, or the object
    // through the registry's handler for its type.
    void writeTo(OutputStream& out) const;

private:
    std::shared_ptr<const DataSource> source_;
    std::shared_ptr<ContentObject> object_;
    std::string mimeType_;
};

}  // namespace mailunwrap
