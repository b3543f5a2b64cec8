#include "crypto/cfb.h"

#include <algorithm>
#include <cstring>

#include <nettle/memxor.h>

namespace mailunwrap {

CfbDecryptor::CfbDecryptor(std::unique_ptr<BlockCipher> cipher, const std::uint8_t* iv)
    : cipher_(std::move(cipher)), bs_(cipher_->blockSize()), fr_(iv, iv + bs_), fre_(bs_) {}

void CfbDecryptor::decrypt(std::uint8_t* data, std::size_t n) {
    while (n > 0) {
        if (pos_ == 0 && n >= 2 * bs_) {
            // Whole blocks: every keystream block is the encryption of the
            // previous ciphertext block, all of which are known, so the
            // cipher can work on many blocks in one call.
            std::size_t blocks = std::min<std::size_t>(n / bs_, 256);
            std::size_t len = blocks * bs_;
            work_.resize(len);
            cipher_->encrypt(fr_.data(), work_.data());
            cipher_->encrypt(data, work_.data() + bs_, blocks - 1);
            std::memcpy(fr_.data(), data + len - bs_, bs_);
            ::nettle_memxor(data, work_.data(), len);
            data += len;
            n -= len;
            continue;
        }
        if (pos_ == 0) cipher_->encrypt(fr_.data(), fre_.data());
        std::size_t k = std::min(n, bs_ - pos_);
        for (std::size_t i = 0; i < k; ++i) {
            std::uint8_t c = data[i];
            data[i] = c ^ fre_[pos_ + i];
            fr_[pos_ + i] = c;
        }
        data += k;
        n -= k;
        pos_ = (pos_ + k) % bs_;
    }
}

void CfbDecryptor::resync() {
    // fr_ holds the newest pos_ octets at its front and the older
    // bs_ - pos_ octets behind them: put them in stream order.
    std::rotate(fr_.begin(), fr_.begin() + static_cast<std::ptrdiff_t>(pos_), fr_.end());
    pos_ = 0;
}

}  // namespace mailunwrap
