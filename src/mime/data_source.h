// The content model: content objects, data sources, content handlers and
// the process-wide content-handler registry.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "base/streams.h"
#include "mime/byte_range.h"

namespace mailunwrap {

// An object that a content handler made from bytes, or that it can write
// (a multipart, for one).
class ContentObject {
public:
    virtual ~ContentObject() = default;
};

// A read-only provider of content bytes with a media type and a name.
class DataSource {
public:
    virtual ~DataSource() = default;
    virtual std::string getContentType() const = 0;
    // The file name of the content; absent when it has none.
    virtual std::optional<std::string> getName() const = 0;
    // A new reader positioned at the first byte, on every call.
    virtual std::unique_ptr<InputStream> getInputStream() const = 0;
    virtual std::unique_ptr<OutputStream> getOutputStream() = 0;
    // The exact bytes getInputStream delivers, when they are held in memory
    // as they are; lets a multipart split them without a copy.
    virtual std::optional<ByteRange> heldBytes() const { return std::nullopt; }
};

// Knows one family of media types.
class ContentHandler {
public:
    virtual ~ContentHandler() = default;
    // The content object for the data source's bytes (nullptr when the
    // handler makes none).
    virtual std::shared_ptr<ContentObject> content(std::shared_ptr<const DataSource> source) = 0;
    // Writes obj of media type type to out.
    virtual void writeTo(ContentObject& obj, const std::string& type, OutputStream& out) = 0;
};

// The content-handler registry.
class CommandMap {
public:
    virtual ~CommandMap() = default;
    // The content handler for a media type string, or nullptr.
    virtual std::shared_ptr<ContentHandler> createDataContentHandler(const std::string& mimeType) = 0;

    // The process-wide default registry. Until one is installed it is a
    // MailcapCommandMap.
    static void setDefaultCommandMap(std::shared_ptr<CommandMap> map);
    static std::shared_ptr<CommandMap> defaultCommandMap();
};

// The base registry: it reads no configuration file and answers no type.
class MailcapCommandMap : public CommandMap {
public:
    std::shared_ptr<ContentHandler> createDataContentHandler(const std::string& mimeType) override;
};

}  // namespace mailunwrap
