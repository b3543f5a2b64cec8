// Base of everything the object reader returns.
#pragma once

namespace mailunwrap {

class PGPObject {
public:
    virtual ~PGPObject() = default;
    // The object's type name as reports show it ("PGPPublicKeyRing", ...).
    virtual const char* typeName() const = 0;
};

}  // namespace mailunwrap
