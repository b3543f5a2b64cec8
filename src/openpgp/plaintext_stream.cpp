#include "openpgp/plaintext_stream.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "base/big_endian.h"
#include "base/failures.h"
#include "crypto/algorithms.h"
#include "crypto/cfb.h"
#include "openpgp/checksum16.h"

namespace mailunwrap {

namespace {

constexpr int kIntegrityProtectedTag = 18;
// A modification detection code packet: tag octet 0xD3, length 0x14, SHA-1.
constexpr std::size_t kMdcLength = 22;
constexpr std::uint8_t kMdcHeader[2] = {0xD3, 0x14};
constexpr std::size_t kChunk = 65536;
constexpr std::size_t kBufferSize = kChunk + kMdcLength;
constexpr std::size_t kDirectFrom = 4096;  // reads this large skip the buffer
constexpr std::size_t kMaxBlockSize = 16;  // the largest block of the ciphers in use
// AES and Twofish came with the modification detection code (RFC 4880
// 5.13): data under them without one has had it stripped off.
constexpr std::size_t k128BitBlock = 16;
constexpr std::uint8_t kZeroIv[kMaxBlockSize] = {};

// Symmetric algorithm 0: the body as it stands.
class UnencryptedStream : public PlaintextStream {
public:
    explicit UnencryptedStream(InputStream& body) : body_(body) {}
    std::size_t read(std::uint8_t* buf, std::size_t n) override { return body_.read(buf, n); }
    int readByte() override { return body_.readByte(); }
    bool integrityProtected() const override { return false; }
    void checkIntegrity() override {}

private:
    InputStream& body_;
};

class DecryptingStream : public PlaintextStream {
public:
    DecryptingStream(InputStream& body, std::unique_ptr<BlockCipher> cipher, bool mdc)
        : body_(body),
          cfb_(std::move(cipher), kZeroIv),
          mdc_(mdc),
          hold_(mdc ? kMdcLength : 0),
          buf_(std::make_unique_for_overwrite<std::uint8_t[]>(kBufferSize)) {
        if (mdc_) sha1_ = requireDigest(hashalgo::kSha1);
    }

    // Reads and drops the random prefix and, for data with a modification
    // detection code, fills the hold-back.
    void start(bool resync) {
        const std::size_t bs = cfb_.blockSize();
        std::uint8_t prefix[kMaxBlockSize + 2];
        readExactly(body_, prefix, bs + 2);
        cfb_.decrypt(prefix, bs + 2);
        // The last two octets repeat octets bs-2 and bs-1 of the prefix;
        // they are not compared, a mismatch does not stop decryption.
        if (resync) cfb_.resync();
        if (mdc_) {
            sha1_->update(prefix, bs + 2);
            while (end_ - start_ < hold_ && !eof_) fill();
            if (end_ - start_ < hold_) throw EndOfInputFailure("no modification detection code");
        }
        secureScrub(prefix, sizeof prefix);
    }

    std::size_t read(std::uint8_t* out, std::size_t n) override {
        if (n == 0) return 0;
        while (true) {
            std::size_t held = end_ - start_;
            if (held > hold_) {
                std::size_t k = std::min(n, held - hold_);
                std::memcpy(out, buf_.get() + start_, k);
                if (mdc_) sha1_->update(out, k);
                start_ += k;
                return k;
            }
            if (eof_) return 0;
            if (n >= kDirectFrom) {
                std::size_t k = readDirect(out, n);
                if (k > 0) return k;
                continue;
            }
            fill();
        }
    }

    bool integrityProtected() const override { return mdc_; }

    void checkIntegrity() override {
        if (!mdc_) {
            if (cfb_.blockSize() == k128BitBlock) {
                throw OpenPgpFailure(
                    "integrity check failed: data encrypted with a 128-bit block cipher carries no modification detection code");
            }
            return;
        }
        if (!checked_) {
            drain(*this);
            const std::uint8_t* code = buf_.get() + start_;
            bool ok = end_ - start_ == kMdcLength && code[0] == kMdcHeader[0] && code[1] == kMdcHeader[1];
            sha1_->update(kMdcHeader, 2);
            SecureBytes hash = sha1_->final();
            ok = ok && hash.size() == kMdcLength - 2 && constantTimeEqual(hash.data(), code + 2, hash.size());
            verified_ = ok;
            checked_ = true;
        }
        if (!verified_)
            throw OpenPgpFailure("integrity check failed: modification detection code does not match the data");
    }

private:
    // With no more than the hold-back buffered, a large read goes straight
    // into `out`: the held octets, then newly read ciphertext decrypted in
    // place; the last hold_ octets of that go back to the buffer. Returns
    // the octets released, 0 when there were too few (they are all held
    // again) or at the end of the body.
    std::size_t readDirect(std::uint8_t* out, std::size_t n) {
        const std::size_t held = end_ - start_;
        std::memcpy(out, buf_.get() + start_, held);
        const std::size_t got = body_.read(out + held, n - held);
        if (got == 0) {
            eof_ = true;
            return 0;
        }
        cfb_.decrypt(out + held, got);
        const std::size_t total = held + got;
        const std::size_t released = total > hold_ ? total - hold_ : 0;
        std::memcpy(buf_.get(), out + released, total - released);
        start_ = 0;
        end_ = total - released;
        if (mdc_ && released > 0) sha1_->update(out, released);
        return released;
    }

    // Moves the held-back octets to the front and appends newly decrypted
    // ones behind them.
    void fill() {
        std::size_t held = end_ - start_;
        if (start_ > 0) {
            std::memmove(buf_.get(), buf_.get() + start_, held);
            start_ = 0;
            end_ = held;
        }
        std::size_t got = body_.read(buf_.get() + end_, kBufferSize - end_);
        if (got == 0) {
            eof_ = true;
            return;
        }
        cfb_.decrypt(buf_.get() + end_, got);
        end_ += got;
    }

    InputStream& body_;
    CfbDecryptor cfb_;
    bool mdc_;
    std::size_t hold_;
    std::unique_ptr<Digest> sha1_;
    // Not zero-filled: a short message touches only the pages it uses.
    std::unique_ptr<std::uint8_t[]> buf_;
    std::size_t start_ = 0;
    std::size_t end_ = 0;
    bool eof_ = false;
    bool checked_ = false;
    bool verified_ = false;
};

}  // namespace

std::unique_ptr<PlaintextStream> openEncryptedData(const SecureBytes& sessionBlock, int dataTag,
                                                   InputStream* dataBody) {
    if (sessionBlock.size() < 3) {
        throw IndexFailure("session block of " + std::to_string(sessionBlock.size()) + " octets holds no checksum");
    }
    const std::size_t keyEnd = sessionBlock.size() - 2;
    const std::uint16_t sum = checksum16(std::span(sessionBlock.data() + 1, keyEnd - 1));
    if (sum != bigEndian(sessionBlock.data() + keyEnd, 2)) throw KeyValidationFailure("key checksum failed");

    const int algorithm = sessionBlock[0];
    if (algorithm == 0) {
        if (dataBody == nullptr) throw NullReferenceFailure();
        return std::make_unique<UnencryptedStream>(*dataBody);
    }
    try {
        const std::uint8_t* key = sessionBlock.data() + 1;
        const std::size_t keyLength = keyEnd - 1;
        std::unique_ptr<BlockCipher> cipher = createBlockCipher(algorithm, keyLength);
        if (!cipher || cipher->blockSize() > kMaxBlockSize) throw OpenPgpFailure("cannot recognise cipher");
        cipher->setKey(key, keyLength);
        if (dataBody == nullptr) throw NullReferenceFailure();
        const bool mdc = dataTag == kIntegrityProtectedTag;
        auto stream = std::make_unique<DecryptingStream>(*dataBody, std::move(cipher), mdc);
        stream->start(!mdc);
        return stream;
    } catch (const OpenPgpFailure&) {
        throw;
    } catch (const std::bad_alloc&) {
        throw;
    } catch (const std::exception&) {
        throw OpenPgpFailure("Exception starting decryption");
    }
}

}  // namespace mailunwrap
