#include "crypto/key_wrap.h"

#include <nettle/aes.h>
#include <nettle/nist-keywrap.h>

#include <new>

#include "base/failures.h"
#include "crypto/scrub_stack_on_exit.h"

namespace mailunwrap {

namespace {

constexpr std::uint8_t kDefaultIv[8] = {0xA6, 0xA6, 0xA6, 0xA6, 0xA6, 0xA6, 0xA6, 0xA6};

// A decryption key schedule of AES of key type Ctx, made in secret memory
// (wiped when it goes), and the unwrap under it: nettle compares the
// initial value in constant time.
template <class Ctx>
bool unwrap(void (*setKey)(Ctx*, const std::uint8_t*),
            int (*unwrapWith)(Ctx*, const std::uint8_t*, std::size_t, std::uint8_t*, const std::uint8_t*),
            std::span<const std::uint8_t> kek, std::span<const std::uint8_t> wrapped, SecureBytes& out) {
    SecureBytes schedule(sizeof(Ctx));
    Ctx* ctx = new (schedule.data()) Ctx;
    setKey(ctx, kek.data());
    return unwrapWith(ctx, kDefaultIv, out.size(), out.data(), wrapped.data()) == 1;
}

}  // namespace

std::optional<SecureBytes> aesKeyUnwrap(std::span<const std::uint8_t> kek, std::span<const std::uint8_t> wrapped) {
    if (kek.size() != AES128_KEY_SIZE && kek.size() != AES192_KEY_SIZE && kek.size() != AES256_KEY_SIZE)
        throw ArgumentFailure("AES key unwrap needs a key of 16, 24 or 32 octets");
    // nettle asserts these: at least two 64-bit blocks of key data.
    if (wrapped.size() < 24 || wrapped.size() % 8 != 0) return std::nullopt;
    SecureBytes out(wrapped.size() - 8);
    const crypto_detail::ScrubStackOnExit scrub;  // nettle's blocks of the key, on its stack
    const bool intact = kek.size() == AES128_KEY_SIZE
                            ? unwrap<aes128_ctx>(aes128_set_decrypt_key, aes128_keyunwrap, kek, wrapped, out)
                        : kek.size() == AES192_KEY_SIZE
                            ? unwrap<aes192_ctx>(aes192_set_decrypt_key, aes192_keyunwrap, kek, wrapped, out)
                            : unwrap<aes256_ctx>(aes256_set_decrypt_key, aes256_keyunwrap, kek, wrapped, out);
    if (!intact) return std::nullopt;  // what was unwrapped is wiped with `out`
    return out;
}

}  // namespace mailunwrap
