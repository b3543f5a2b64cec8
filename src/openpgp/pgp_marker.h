// The marker packet (RFC 4880 §5.8): read and ignored.
#pragma once

#include "openpgp/pgp_object.h"

namespace mailunwrap {

class PGPMarker : public PGPObject {
public:
    const char* typeName() const override { return "PGPMarker"; }
};

}  // namespace mailunwrap
