#include "crypto/hkdf.h"

#include <nettle/hkdf.h>
#include <nettle/hmac.h>

#include <new>

#include "base/failures.h"
#include "crypto/algorithms.h"
#include "crypto/scrub_stack_on_exit.h"

namespace mailunwrap {

namespace {

// HKDF over one of nettle's HMACs, whose context (keyed with the salt, then
// with the pseudorandom key) and the pseudorandom key itself are in secret
// memory.
template <class Ctx, std::size_t kDigestSize, void (*setKey)(Ctx*, std::size_t, const std::uint8_t*),
          void (*update)(Ctx*, std::size_t, const std::uint8_t*), void (*digest)(Ctx*, std::size_t, std::uint8_t*)>
SecureBytes derive(std::span<const std::uint8_t> ikm, std::span<const std::uint8_t> salt,
                   std::span<const std::uint8_t> info, std::size_t length) {
    if (length > 255 * kDigestSize) throw ArgumentFailure("HKDF cannot give " + std::to_string(length) + " octets");
    nettle_hash_update_func* const updateAny = [](void* c, std::size_t n, const std::uint8_t* data) {
        update(static_cast<Ctx*>(c), n, data);
    };
    nettle_hash_digest_func* const digestAny = [](void* c, std::size_t n, std::uint8_t* out) {
        digest(static_cast<Ctx*>(c), n, out);
    };
    SecureBytes state(sizeof(Ctx));
    Ctx* ctx = new (state.data()) Ctx;
    SecureBytes prk(kDigestSize);
    // An empty key is HMAC's padding of zeros: the same as HashLen zeros.
    setKey(ctx, salt.size(), salt.data());
    hkdf_extract(ctx, updateAny, digestAny, kDigestSize, ikm.size(), ikm.data(), prk.data());
    SecureBytes out(length);
    setKey(ctx, prk.size(), prk.data());
    hkdf_expand(ctx, updateAny, digestAny, kDigestSize, info.size(), info.data(), length, out.data());
    return out;
}

}  // namespace

SecureBytes hkdf(int hashAlgorithm, std::span<const std::uint8_t> ikm, std::span<const std::uint8_t> salt,
                 std::span<const std::uint8_t> info, std::size_t length) {
    const crypto_detail::ScrubStackOnExit scrub;  // the HMAC's blocks, on nettle's stack
    switch (hashAlgorithm) {
    case hashalgo::kSha256:
        return derive<hmac_sha256_ctx, SHA256_DIGEST_SIZE, hmac_sha256_set_key, hmac_sha256_update, hmac_sha256_digest>(
            ikm, salt, info, length);
    case hashalgo::kSha512:
        return derive<hmac_sha512_ctx, SHA512_DIGEST_SIZE, hmac_sha512_set_key, hmac_sha512_update, hmac_sha512_digest>(
            ikm, salt, info, length);
    default: throw ArgumentFailure("HKDF with hash " + std::to_string(hashAlgorithm) + " is not available");
    }
}

}  // namespace mailunwrap
