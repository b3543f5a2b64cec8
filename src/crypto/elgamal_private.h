// The ElGamal private-key operation (RFC 4880 §5.1, algorithms 16 and 20).
#pragma once

#include <cstdint>
#include <span>

#include "crypto/secure_bytes.h"

namespace mailunwrap {

// The numbers of an ElGamal private key that decryption needs, each as its
// octets, most significant first: the prime p and the secret exponent x.
struct ElGamalPrivateNumbers {
    std::span<const std::uint8_t> p, x;
};

// m = c2 / c1^x mod p, as exactly as many octets as p has (leading zeros
// kept), after checking the key and the values: InvalidStateFailure
// "ElGamal private key parameters are not usable" unless p is odd and at
// least 3 and 1 <= x < p - 1; DataLengthFailure "attempt to process message
// too long for cipher" when c1 or c2 is longer than p; ArgumentFailure
// "ElGamal value out of range" unless 2 <= c1 <= p - 2 and 1 <= c2 <= p - 1.
// When c1^x has no inverse (p is not prime), m is empty.
SecureBytes elGamalDecrypt(const ElGamalPrivateNumbers& key, std::span<const std::uint8_t> c1,
                           std::span<const std::uint8_t> c2);

}  // namespace mailunwrap
