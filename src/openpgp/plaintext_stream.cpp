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
constexpr std::uint8_t kZeroIv[kMaxBlockSize] = {};

class DecryptingStream : public PlaintextStream {
public:
    DecryptingStream(InputStream& body, std::unique_ptr<BlockCipher> cipher)
        : body_(body),
          cfb_(std::move(cipher), kZeroIv),
          sha1_(requireDigest(hashalgo::kSha1)),
          buf_(std::make_unique_for_overwrite<std::uint8_t[]>(kBufferSize)) {}

    // Reads and drops the random prefix and fills the hold-back.
    void start() {
        const std::size_t bs = cfb_.blockSize();
        std::uint8_t prefix[kMaxBlockSize + 2];
        readExactly(body_, prefix, bs + 2);
        cfb_.decrypt(prefix, bs + 2);
        // The last two octets repeat octets bs-2 and bs-1 of the prefix;
        // they are not compared, a mismatch does not stop decryption.
        sha1_->update(prefix, bs + 2);
        secureScrub(prefix, sizeof prefix);
        while (end_ - start_ < kMdcLength && !eof_) fill();
        if (end_ - start_ < kMdcLength) throw EndOfInputFailure("no modification detection code");
    }

    std::size_t read(std::uint8_t* out, std::size_t n) override {
        if (n == 0) return 0;
        while (true) {
            std::size_t held = end_ - start_;
            if (held > kMdcLength) {
                std::size_t k = std::min(n, held - kMdcLength);
                std::memcpy(out, buf_.get() + start_, k);
                sha1_->update(out, k);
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

    void checkIntegrity() override {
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
    // place; the last kMdcLength octets of that go back to the buffer.
    // Returns the octets released, 0 when there were too few (they are all
    // held again) or at the end of the body.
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
        const std::size_t released = total > kMdcLength ? total - kMdcLength : 0;
        std::memcpy(buf_.get(), out + released, total - released);
        start_ = 0;
        end_ = total - released;
        if (released > 0) sha1_->update(out, released);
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

SessionKey checkSessionBlock(const SecureBytes& sessionBlock) {
    if (sessionBlock.size() < 3) {
        throw IndexFailure("session block of " + std::to_string(sessionBlock.size()) + " octets holds no checksum");
    }
    const std::size_t keyEnd = sessionBlock.size() - 2;
    const std::uint16_t sum = checksum16(std::span(sessionBlock.data() + 1, keyEnd - 1));
    if (sum != bigEndian(sessionBlock.data() + keyEnd, 2)) throw KeyValidationFailure("key checksum failed");
    return SessionKey{sessionBlock[0], SecureBytes(sessionBlock.data() + 1, sessionBlock.data() + keyEnd)};
}

void refuseUnprotectedData(const SessionKey& session, int dataTag) {
    if (session.algorithm == symalgo::kNull || (dataTag >= 0 && dataTag != kIntegrityProtectedTag)) {
        throw OpenPgpFailure("encrypted data without integrity protection refused");
    }
}

std::unique_ptr<PlaintextStream> openEncryptedData(const SessionKey& session, int dataTag, InputStream* dataBody) {
    refuseUnprotectedData(session, dataTag);
    // What keying the cipher left on the stack goes once it is keyed.
    const secure_memory::StackScrub scrub;
    try {
        std::unique_ptr<BlockCipher> cipher = createBlockCipher(session.algorithm);
        if (!cipher || cipher->blockSize() > kMaxBlockSize) throw OpenPgpFailure("cannot recognise cipher");
        cipher->setKey(session.key.data(), session.key.size());
        if (dataBody == nullptr) throw NullReferenceFailure();
        auto stream = std::make_unique<DecryptingStream>(*dataBody, std::move(cipher));
        stream->start();
        return stream;
    } catch (const OpenPgpFailure&) {
        throw;
    } catch (const std::bad_alloc&) {
        throw;
    } catch (const std::exception&) {
        throw OpenPgpFailure("Exception starting decryption");
    }
}

std::unique_ptr<PlaintextStream> openEncryptedData(const SecureBytes& sessionBlock, int dataTag,
                                                   InputStream* dataBody) {
    return openEncryptedData(checkSessionBlock(sessionBlock), dataTag, dataBody);
}

}  // namespace mailunwrap
