#include "rebuild/signed_rewrap.h"

#include <atomic>
#include <chrono>
#include <random>

#include "armor/armored_output_stream.h"
#include "mime/data_handler.h"
#include "mime/media_type.h"
#include "mime/mime_multipart.h"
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
