#include "rebuild/signed_rewrap.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <random>

#include "armor/armored_output_stream.h"
#include "mime/data_handler.h"
#include "mime/media_type.h"
#include "mime/mime_multipart.h"
#include "mime/part_writer.h"
#include "rebuild/byte_array_data_source.h"

namespace mailunwrap {

std::optional<std::string> micalgName(int hashAlgorithm) {
    switch (hashAlgorithm) {
    case 1: return "md5";
    case 2: return "sha1";
    case 3: return "ripemd160";
    case 5: return "md2";
    case 6: return "tiger-192";
    case 7: return "haval-5-160";
    case 8: return "sha256";
    case 9: return "sha384";
    case 10: return "sha512";
    case 11: return "sha224";
    default: return std::nullopt;
    }
}

std::string newBoundary() {
    static std::atomic<long> counter{0};
    static const int processNumber = static_cast<int>(std::random_device{}() & 0x7fffffff);
    const long long millis =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    return "----=_Part_" + std::to_string(counter++) + "_" + std::to_string(processNumber) + "." +
           std::to_string(millis);
}

namespace {

constexpr int kBinaryDocument = 0x00;
constexpr int kTextDocument = 0x01;

// Takes the first part as the writer writes it, makes every bare LF in it
// CR LF (C), and compares C with the decrypted data D as it goes: byte for
// byte, and with every bare LF of D made CR LF as well (text
// canonicalisation). Nothing is stored; runs without LF are compared whole.
class FirstPartComparison : public OutputStream {
public:
    explicit FirstPartComparison(const ByteRange& decrypted) : d_(decrypted.data()), size_(decrypted.size) {}

    void write(const std::uint8_t* p, std::size_t n) override {
        while (n > 0 && (binary_ || text_)) {
            const auto* lf = static_cast<const std::uint8_t*>(std::memchr(p, '\n', n));
            const std::size_t span = lf ? static_cast<std::size_t>(lf - p) : n;
            if (span > 0) {
                compareSpan(p, span);
                lastWritten_ = p[span - 1];
                p += span;
                n -= span;
            }
            if (lf) {
                if (lastWritten_ != '\r') compareByte('\r');
                compareByte('\n');
                lastWritten_ = '\n';
                ++p;
                --n;
            }
        }
    }

    bool sameBytes() const { return binary_ && binaryPos_ == size_; }
    bool sameText() const { return text_ && textPos_ == size_ && !pendingLf_; }

private:
    // `n` written octets without LF.
    void compareSpan(const std::uint8_t* p, std::size_t n) {
        if (binary_) {
            binary_ = n <= size_ - binaryPos_ && std::memcmp(d_ + binaryPos_, p, n) == 0;
            binaryPos_ += n;
        }
        if (text_) {
            // Canonical D equals D up to D's next LF; from there on (a CR,
            // inserted or not, then that LF) octet by octet.
            std::size_t i = 0;
            if (!pendingLf_) {
                const std::size_t avail = std::min(n, size_ - textPos_);
                if (avail > 0) {  // empty data has no address to search
                    const void* lf = std::memchr(d_ + textPos_, '\n', avail);
                    i = lf ? static_cast<std::size_t>(static_cast<const std::uint8_t*>(lf) - (d_ + textPos_)) : avail;
                    text_ = std::memcmp(d_ + textPos_, p, i) == 0;
                    textPos_ += i;
                }
            }
            for (; i < n && text_; ++i) text_ = nextCanonical() == p[i];
        }
    }

    void compareByte(std::uint8_t c) {
        if (binary_) binary_ = binaryPos_ < size_ && d_[binaryPos_++] == c;
        if (text_) text_ = nextCanonical() == c;
    }

    // The next octet of D with every bare LF made CR LF; -1 at its end.
    int nextCanonical() {
        if (pendingLf_) {
            pendingLf_ = false;
            return '\n';
        }
        if (textPos_ == size_) return -1;
        const std::uint8_t c = d_[textPos_++];
        if (c == '\n' && (textPos_ == 1 || d_[textPos_ - 2] != '\r')) {
            pendingLf_ = true;
            return '\r';
        }
        return c;
    }

    const std::uint8_t* d_;
    std::size_t size_;
    bool binary_ = true;
    bool text_ = true;
    std::size_t binaryPos_ = 0;
    std::size_t textPos_ = 0;
    bool pendingLf_ = false;  // canonical D's next octet is an LF after an inserted CR
    std::uint8_t lastWritten_ = 0;
};

}  // namespace

std::vector<SignatureFate> signatureFates(const MimeBodyPart& entity, const ByteRange& decrypted,
                                          const std::vector<PGPSignature>& signatures) {
    std::optional<FirstPartComparison> comparison;
    std::vector<SignatureFate> fates;
    for (const PGPSignature& signature : signatures) {
        const int type = signature.signatureType();
        if (type != kBinaryDocument && type != kTextDocument) {
            fates.push_back(SignatureFate::OtherType);
            continue;
        }
        if (!comparison) {
            comparison.emplace(decrypted);
            writePart(entity, *comparison);
        }
        if (type == kBinaryDocument)
            fates.push_back(comparison->sameBytes() ? SignatureFate::Kept : SignatureFate::BinaryDataChanged);
        else fates.push_back(comparison->sameText() ? SignatureFate::Kept : SignatureFate::TextChanged);
    }
    return fates;
}

std::string signedContentType(const std::string& micalg, const std::string& boundary) {
    MediaType type("multipart", "signed; protocol=\"application/pgp-signature\"; micalg=\"pgp-" + micalg + "\"");
    type.setParameter("boundary", boundary);
    return type.toString();
}

bool rewrapSigned(MimePart& message, std::shared_ptr<MimeBodyPart> entity,
                  const std::vector<PGPSignature>& signatures) {
    if (signatures.empty()) return false;
    const int hash = signatures.front().getHashAlgorithm();
    std::optional<std::string> micalg = micalgName(hash);
    if (!micalg) return false;

    auto multipart = std::make_shared<MimeMultipart>(signedContentType(*micalg, newBoundary()));
    multipart->addBodyPart(std::move(entity));

    VectorOutputStream buffer;
    ArmoredOutputStream armor(buffer);
    for (const PGPSignature& signature : signatures) {
        if (signature.getHashAlgorithm() != hash) return false;
        signature.encode(armor);
    }
    armor.close();

    auto signaturePart = std::make_shared<MimeBodyPart>();
    auto armored = std::make_shared<const std::vector<std::uint8_t>>(std::move(buffer.bytes()));
    signaturePart->replaceContent(std::make_shared<DataHandler>(
        std::make_shared<ByteArrayDataSource>(std::move(armored), "application/pgp-signature")));
    multipart->addBodyPart(std::move(signaturePart));

    const std::string type = multipart->getContentType();
    message.replaceContent(std::make_shared<DataHandler>(std::move(multipart), type));
    return true;
}

}  // namespace mailunwrap
