// A packet of one of the private or experimental tags 60 to 63.
#pragma once

#include <memory>

#include "openpgp/bcpg_input_stream.h"
#include "openpgp/pgp_object.h"

namespace mailunwrap {

class PGPExperimental : public PGPObject {
public:
    // `body` is the packet body, left unread.
    PGPExperimental(int tag, std::unique_ptr<BcpgInputStream> body) : tag_(tag), body_(std::move(body)) {}
    const char* typeName() const override { return "ExperimentalPacket"; }
    int tag() const { return tag_; }
    InputStream& getInputStream() { return *body_; }

private:
    int tag_;
    std::unique_ptr<BcpgInputStream> body_;
};

}  // namespace mailunwrap
