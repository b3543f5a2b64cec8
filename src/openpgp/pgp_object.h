// Base of everything the object reader returns.
#pragma once

#include <memory>

namespace mailunwrap {

class PGPObject {
public:
    virtual ~PGPObject() = default;
    // The object's type name as reports show it ("PGPPublicKeyRing", ...).
    virtual const char* typeName() const = 0;
};

// Takes the object out of `object` as a T when it is one. Otherwise returns
// nullptr and leaves `object` as it was, for the caller to look at or keep.
template <class T>
std::unique_ptr<T> downcast(std::unique_ptr<PGPObject>& object) {
    if (dynamic_cast<T*>(object.get()) == nullptr) return nullptr;
    return std::unique_ptr<T>(static_cast<T*>(object.release()));
}

}  // namespace mailunwrap
