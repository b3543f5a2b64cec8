// CFB decryption as OpenPGP uses it (RFC 4880 §13.9): plain CFB with a
// given IV, plus the resynchronisation step of the older mode.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "crypto/algorithms.h"
#include "crypto/secure_bytes.h"

namespace mailunwrap {

class CfbDecryptor {
public:
    // `cipher` is keyed already; `iv` holds one block.
    CfbDecryptor(std::unique_ptr<BlockCipher> cipher, const std::uint8_t* iv);

    std::size_t blockSize() const { return bs_; }
    // Decrypts n octets in place, continuing where the last call stopped.
    void decrypt(std::uint8_t* data, std::size_t n);
    // OpenPGP CFB resynchronisation: the feedback register becomes the last
    // blockSize() ciphertext octets and a new block starts.
    void resync();

private:
    std::unique_ptr<BlockCipher> cipher_;
    std::size_t bs_;
    SecureBytes fr_;   // ciphertext of the current block so far
    SecureBytes fre_;  // encrypted register for the current block
    SecureBytes work_;
    std::size_t pos_ = 0;  // octets of the current block already used
};

}  // namespace mailunwrap
