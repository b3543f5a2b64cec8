// EC keys for tests, made with OpenSSL's libcrypto linked directly (the code
// under test loads it on first use, for the on-curve check only).
#pragma once

#include <string>

#include "support/numbers.h"

namespace mailunwrap::test {

struct EcTestKey {
    std::string oid;  // dotted
    BigInt point;     // uncompressed: 0x04, x, y
    BigInt compressed;
    BigInt secret;
};

// A fresh key on the curve with OpenSSL's short name ("prime256v1",
// "brainpoolP256r1", "secp256k1", ...).
EcTestKey ecTestKey(const std::string& curve);

}  // namespace mailunwrap::test
