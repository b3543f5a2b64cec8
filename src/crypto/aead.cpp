#include "crypto/aead.h"

#include <nettle/aes.h>
#include <nettle/eax.h>
#include <nettle/gcm.h>
#include <nettle/nettle-meta.h>

#include <new>
#include <string>

#include "base/failures.h"
#include "crypto/algorithms.h"
#include "crypto/lazy_library.h"
#include "crypto/scrub_stack_on_exit.h"
#include "crypto/secure_bytes.h"

namespace mailunwrap {

namespace {

void checkNonce(const char* mode, std::span<const std::uint8_t> nonce, std::size_t size) {
    if (nonce.size() != size)
        throw ArgumentFailure(std::string(mode) + " needs a nonce of " + std::to_string(size) + " octets");
}

// The computed tag against the one received, in constant time; the
// computed one is wiped.
bool tagsMatch(std::uint8_t (&computed)[AeadCipher::kTagSize], const std::uint8_t* received) {
    const bool same = constantTimeEqual(computed, received, AeadCipher::kTagSize);
    secureScrub(computed, sizeof computed);
    return same;
}

// EAX with nettle's generic functions over AES (its eax_aes128_* are
// AES-128 only). The AES key schedule and EAX's keys and state are in
// secret memory.
class EaxCipher : public AeadCipher {
public:
    EaxCipher(const nettle_cipher& aes, std::span<const std::uint8_t> key)
        : aes_(aes), schedule_(aes.context_size), state_(sizeof(State)) {
        aes_.set_encrypt_key(schedule_.data(), key.data());
        new (state_.data()) State{};
        eax_set_key(&state().key, schedule_.data(), aes_.encrypt);
    }
    std::size_t nonceSize() const override { return 16; }
    bool decrypt(std::span<const std::uint8_t> nonce, std::span<const std::uint8_t> aad, std::uint8_t* data,
                 std::size_t n, const std::uint8_t* tag) override {
        checkNonce("EAX", nonce, nonceSize());
        State& s = state();
        const void* cipher = schedule_.data();
        eax_set_nonce(&s.eax, &s.key, cipher, aes_.encrypt, nonce.size(), nonce.data());
        eax_update(&s.eax, &s.key, cipher, aes_.encrypt, aad.size(), aad.data());
        if (n > 0) eax_decrypt(&s.eax, &s.key, cipher, aes_.encrypt, n, data, data);
        std::uint8_t computed[kTagSize];
        eax_digest(&s.eax, &s.key, cipher, aes_.encrypt, kTagSize, computed);
        return tagsMatch(computed, tag);
    }

private:
    struct State {
        eax_key key;
        eax_ctx eax;
    };
    State& state() { return *std::launder(reinterpret_cast<State*>(state_.data())); }

    const nettle_cipher& aes_;
    SecureBytes schedule_;
    SecureBytes state_;
};

// GCM with nettle (gcm_aes128/192/256 through their nettle_aead entries);
// the key schedule, hash key and state are in secret memory.
class GcmCipher : public AeadCipher {
public:
    GcmCipher(const nettle_aead& gcm, std::span<const std::uint8_t> key) : gcm_(gcm), ctx_(gcm.context_size) {
        gcm_.set_decrypt_key(ctx_.data(), key.data());
    }
    std::size_t nonceSize() const override { return GCM_IV_SIZE; }
    bool decrypt(std::span<const std::uint8_t> nonce, std::span<const std::uint8_t> aad, std::uint8_t* data,
                 std::size_t n, const std::uint8_t* tag) override {
        checkNonce("GCM", nonce, nonceSize());
        gcm_.set_nonce(ctx_.data(), nonce.data());
        gcm_.update(ctx_.data(), aad.size(), aad.data());
        if (n > 0) gcm_.decrypt(ctx_.data(), n, data, data);
        std::uint8_t computed[kTagSize];
        gcm_.digest(ctx_.data(), kTagSize, computed);
        return tagsMatch(computed, tag);
    }

private:
    const nettle_aead& gcm_;
    SecureBytes ctx_;
};

const char* aesName(int symAlgorithm) {
    return symAlgorithm == symalgo::kAes128 ? "AES-128" : symAlgorithm == symalgo::kAes192 ? "AES-192" : "AES-256";
}

}  // namespace

std::unique_ptr<AeadCipher> AeadCipher::create(int mode, int symAlgorithm, std::span<const std::uint8_t> key) {
    if (symAlgorithm != symalgo::kAes128 && symAlgorithm != symalgo::kAes192 && symAlgorithm != symalgo::kAes256)
        return nullptr;
    if (mode != aeadalgo::kEax && mode != aeadalgo::kOcb && mode != aeadalgo::kGcm) return nullptr;
    // The variant is the algorithm's; the key must be of its length.
    if (key.size() != symmetricKeySize(symAlgorithm))
        throw RuntimeFailure(std::string(aesName(symAlgorithm)) + " cannot accept a key of length " +
                             std::to_string(key.size()));
    const int index = symAlgorithm - symalgo::kAes128;
    const crypto_detail::ScrubStackOnExit scrub;  // what keying left of the key
    switch (mode) {
    case aeadalgo::kEax: {
        static const nettle_cipher* const aes[] = {&nettle_aes128, &nettle_aes192, &nettle_aes256};
        return std::make_unique<EaxCipher>(*aes[index], key);
    }
    case aeadalgo::kGcm: {
        static const nettle_aead* const gcm[] = {&nettle_gcm_aes128, &nettle_gcm_aes192, &nettle_gcm_aes256};
        return std::make_unique<GcmCipher>(*gcm[index], key);
    }
    default: return crypto_detail::createOcb(symAlgorithm, key);
    }
}

}  // namespace mailunwrap
