// ct_inverse_mod_odd_modulus is marked deprecated in favour of inverse_mod,
// which branches on the parity of its argument before it gets there.
#define BOTAN_NO_DEPRECATED_WARNINGS
#include "crypto/elgamal_private.h"

#include <botan/divide.h>
#include <botan/numthry.h>

#include "base/failures.h"
#include "crypto/library_failures.h"
#include "crypto/numbers.h"

namespace mailunwrap {

SecureBytes elGamalDecrypt(const ElGamalPrivateNumbers& key, std::span<const std::uint8_t> c1Octets,
                           std::span<const std::uint8_t> c2Octets) {
    using crypto_detail::toBigInt;
    return crypto_detail::underLibrary(crypto_detail::Refusal::kKey, [&] {
        const Botan::BigInt p = toBigInt(key.p), x = toBigInt(key.x);
        if (p < 3 || p.is_even() || x < 1) throw InvalidStateFailure("ElGamal private key parameters are not usable");
        const Botan::BigInt c1 = toBigInt(c1Octets), c2 = toBigInt(c2Octets);
        const std::size_t size = p.bytes();
        if (c1.bytes() > size || c2.bytes() > size) crypto_detail::tooLongForKey();
        // m = c2 / c1^x mod p. c1 and c2 are public and reduced as they come;
        // everything from s on depends on x and stays in Botan's constant-time
        // code: power_mod's fixed windows with constant-time table look-ups for
        // an odd modulus, the inversion for an odd modulus of a value below it,
        // and ct_modulo.
        const Botan::BigInt s = Botan::power_mod(c1 % p, x, p);
        return crypto_detail::toOctets(Botan::ct_modulo((c2 % p) * Botan::ct_inverse_mod_odd_modulus(s, p), p));
    });
}

}  // namespace mailunwrap
