// Literal data (RFC 4880 §5.9): the format octet, file name and date are
// read when the object is made; the body is left for getInputStream.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "openpgp/bcpg_input_stream.h"
#include "openpgp/pgp_object.h"

namespace mailunwrap {

// The fields in front of the literal body.
struct LiteralDataHeader {
    int format = 0;
    std::string fileName;
    std::uint32_t modificationTime = 0;
};

// Reads those fields. A body that ends before the file name length octet
// raises EndOfInputFailure "literal data packet ends before its file name";
// a file name or date cut short is taken as far as it goes.
LiteralDataHeader readLiteralDataHeader(InputStream& body);

class PGPLiteralData : public PGPObject {
public:
    // Reads the fields in front of the body (readLiteralDataHeader).
    explicit PGPLiteralData(std::unique_ptr<BcpgInputStream> body);
    const char* typeName() const override { return "PGPLiteralData"; }

    int format() const { return header_.format; }
    const std::string& fileName() const { return header_.fileName; }
    std::uint32_t modificationTime() const { return header_.modificationTime; }
    // The rest of the packet: the literal body, line ends untouched.
    InputStream& getInputStream() { return *body_; }

private:
    std::unique_ptr<BcpgInputStream> body_;
    LiteralDataHeader header_;
};

}  // namespace mailunwrap
