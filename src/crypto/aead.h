// AEAD decryption of one chunk (RFC 9580 §5.13.2, §5.16): EAX and GCM with
// AES from nettle, OCB with AES from libgcrypt, loaded on first use.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

namespace mailunwrap {

// AEAD mode IDs (RFC 9580 §9.6).
namespace aeadalgo {
constexpr int kEax = 1;
constexpr int kOcb = 2;
constexpr int kGcm = 3;
}  // namespace aeadalgo

// One AEAD mode keyed with one key; its key schedule and state are in
// secret memory (OCB's in libgcrypt, which wipes them when it closes them).
class AeadCipher {
public:
    static constexpr std::size_t kTagSize = 16;

    // A cipher for `mode` (aeadalgo) over AES-128/192/256 (symalgo 7, 8,
    // 9) keyed with `key`; nullptr for any other mode or symmetric
    // algorithm. A key of another length than the algorithm's is
    // RuntimeFailure "AES-128 cannot accept a key of length <n>" (and so
    // on); OCB without libgcrypt is RuntimeFailure "OCB needs
    // libgcrypt.so.20, which cannot be loaded: <reason>".
    static std::unique_ptr<AeadCipher> create(int mode, int symAlgorithm, std::span<const std::uint8_t> key);

    virtual ~AeadCipher() = default;
    // 16 for EAX, 15 for OCB, 12 for GCM.
    virtual std::size_t nonceSize() const = 0;
    // Decrypts the n octets at `data` in place under `nonce` (nonceSize()
    // octets; OCB takes 1 to 15, as RFC 7253 §4 allows; any other length is
    // ArgumentFailure) and the associated data `aad`, and
    // checks the kTagSize octets at `tag`, compared in constant time: true
    // when the tag verifies. n may be 0 (the final tag of a chunked
    // message). When it is false the octets at `data` are not plaintext
    // anyone may use.
    virtual bool decrypt(std::span<const std::uint8_t> nonce, std::span<const std::uint8_t> aad, std::uint8_t* data,
                         std::size_t n, const std::uint8_t* tag) = 0;
};

}  // namespace mailunwrap
