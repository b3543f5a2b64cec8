// Data sources and a registry for tests of the MIME layer's writing side.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/failures.h"
#include "mime/byte_range.h"
#include "mime/data_source.h"
#include "mime/multipart_content_handler.h"
#include "mime_test_streams.h"

namespace mailunwrap::test {

inline SharedBytes sharedBytesOf(const std::string& s) {
    return std::make_shared<const std::vector<std::uint8_t>>(s.begin(), s.end());
}

// Content held in memory, with a chosen type and name; can fail after a
// number of bytes.
class TestSource : public DataSource {
public:
    TestSource(std::string bytes, std::string type, std::optional<std::string> name = std::nullopt,
               std::size_t failAt = std::string::npos)
        : bytes_(std::move(bytes)), type_(std::move(type)), name_(std::move(name)), failAt_(failAt) {}
    std::string getContentType() const override { return type_; }
    std::optional<std::string> getName() const override { return name_; }
    std::unique_ptr<InputStream> getInputStream() const override {
        return std::make_unique<ChunkedStream>(bytes_, 4096, failAt_);
    }
    std::unique_ptr<OutputStream> getOutputStream() override { throw IOFailure(); }

private:
    std::string bytes_, type_;
    std::optional<std::string> name_;
    std::size_t failAt_;
};

// A registry that answers multipart/* like the tool's.
class MultipartOnlyMap : public CommandMap {
public:
    std::shared_ptr<ContentHandler> createDataContentHandler(const std::string& type) override {
        if (type.rfind("multipart/", 0) == 0) return std::make_shared<MultipartContentHandler>();
        return nullptr;
    }
};

// Installs MultipartOnlyMap for the length of each test.
class WithMultipartRegistry : public testing::Test {
protected:
    void SetUp() override {
        previous_ = CommandMap::defaultCommandMap();
        CommandMap::setDefaultCommandMap(std::make_shared<MultipartOnlyMap>());
    }
    void TearDown() override { CommandMap::setDefaultCommandMap(previous_); }

private:
    std::shared_ptr<CommandMap> previous_;
};

}  // namespace mailunwrap::test
