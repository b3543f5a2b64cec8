// A message or body part: a header block plus content. The content is the
// part's own body (a range of the parsed input) until replaceContent puts a
// data handler in its place.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "base/streams.h"
#include "mime/byte_range.h"
#include "mime/data_handler.h"
#include "mime/header_block.h"

namespace mailunwrap {

class MimePart {
public:
    virtual ~MimePart() = default;

    HeaderBlock& headers() { return headers_; }
    const HeaderBlock& headers() const { return headers_; }

    // The first Content-Type value, or "text/plain" without one.
    std::string getContentType() const;
    // The encoding name of the first Content-Transfer-Encoding value, or
    // absent. Raises IOFailure when the value cannot be tokenised.
    std::optional<std::string> encoding() const;
    // The "filename" parameter of Content-Disposition, else the "name"
    // parameter of Content-Type, else absent; "" when Content-Disposition
    // does not parse.
    std::optional<std::string> fileName() const;

    // True until replaceContent is called.
    bool carriesOwnBody() const { return !handler_; }
    // The bytes that followed the header block when the part was parsed.
    const ByteRange& body() const { return body_; }
    // The own body as it is, without transfer decoding.
    std::unique_ptr<InputStream> rawInputStream() const { return std::make_unique<RangeInputStream>(body_); }
    // The content with its transfer encoding undone, a new stream on every
    // call. Raises IOFailure "Unknown encoding: ..." or a tokenising failure
    // when opened; decoding failures come while it is read.
    std::unique_ptr<InputStream> getInputStream() const;
    // The replacing data handler, or a new one over the own body.
    std::shared_ptr<DataHandler> dataHandler() const;
    // The content becomes handler; Content-Type and
    // Content-Transfer-Encoding are blanked.
    void replaceContent(std::shared_ptr<DataHandler> handler);
    // The content object. For an own body of type multipart/* it is a
    // multipart over the body, split on first need and kept with the part;
    // otherwise the data handler's content object (may be nullptr).
    std::shared_ptr<ContentObject> content();

protected:
    MimePart() = default;
    MimePart(HeaderBlock headers, ByteRange body) : headers_(std::move(headers)), body_(std::move(body)) {}

    HeaderBlock headers_;
    ByteRange body_;

private:
    std::shared_ptr<DataHandler> handler_;
    std::shared_ptr<ContentObject> ownContent_;
};

class MimeBodyPart : public MimePart {
public:
    // A new body part: empty header block whose Content-Type and
    // Content-Transfer-Encoding fields, when added, come in that order.
    MimeBodyPart();
    MimeBodyPart(HeaderBlock headers, ByteRange body) : MimePart(std::move(headers), std::move(body)) {}
    // An entity parsed from bytes: the header block up to the first empty
    // line (or the end), then every remaining byte as its body.
    static std::shared_ptr<MimeBodyPart> parse(const ByteRange& bytes);
};

}  // namespace mailunwrap
