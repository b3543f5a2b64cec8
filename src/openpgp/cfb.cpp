#include "openpgp/cfb.h"

#include <algorithm>
#include <cstring>

namespace mailunwrap {

CfbDecryptor::CfbDecryptor(std::unique_ptr<Botan::BlockCipher> cipher, const std::uint8_t* iv)
    : cipher_(std::move(cipher)), bs_(cipher_->block_size()), fr_(iv, iv + bs_), fre_(bs_) {}

void CfbDecryptor::decrypt(std::uint8_t* data, std::size_t n) {
    while (n > 0) {
        if (pos_ == 0 && n >= 2 * bs_) {
            // Whole blocks: every keystream block is the encryption of the
            // previous ciphertext block, all of which are known, so the
            // cipher can work on many blocks in one call.
            std::size_t blocks = std::min<std::size_t>(n / bs_, 256);
            std::size_t len = blocks * bs_;
            work_.resize(len);
            std::memcpy(work_.data(), fr_.data(), bs_);
            std::memcpy(work_.data() + bs_, data, len - bs_);
            std::memcpy(fr_.data(), data + len - bs_, bs_);
            cipher_->encrypt_n(work_.data(), work_.data(), blocks);
            for (std::size_t i = 0; i < len; ++i) data[i] ^= work_[i];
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
