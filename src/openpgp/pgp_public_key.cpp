#include "openpgp/pgp_public_key.h"

#include <algorithm>

#include "base/big_endian.h"
#include "base/failures.h"
#include "crypto/algorithms.h"
#include "openpgp/pgp_private_key.h"

namespace mailunwrap {

PGPPublicKey::PGPPublicKey(PublicKeyPacket packet, bool subkey) : packet_(std::move(packet)), subkey_(subkey) {
    if (packet_.version() <= 3) {
        int alg = packet_.algorithm();
        if (alg != pkalgo::kRsaGeneral && alg != pkalgo::kRsaEncrypt && alg != pkalgo::kRsaSign)
            throw TypeMismatchFailure("a version " + std::to_string(packet_.version()) + " key of algorithm " +
                                      std::to_string(alg) + " is not an RSA key");
        // §12.2: MD5 over the magnitudes of n and e; the key ID is the low
        // 64 bits of n.
        const auto& n = packet_.n();
        const auto& e = packet_.e();
        auto md5 = requireDigest(hashalgo::kMd5);
        md5->update(n.data(), n.size());
        md5->update(e.data(), e.size());
        auto fp = md5->final();
        fingerprint_.assign(fp.begin(), fp.end());
        const std::size_t low = std::min<std::size_t>(n.size(), 8);
        keyId_ = bigEndian(n.data() + n.size() - low, low);
    } else if (packet_.version() == 6) {
        // RFC 9580 §5.5.4.3: SHA-256 over 0x9B, the body's length in four
        // octets and the body; the key ID is its high-order 64 bits.
        const auto& body = packet_.encoded();
        std::uint8_t head[5] = {0x9b};
        putBigEndian(head + 1, body.size(), 4);
        auto sha256 = requireDigest(hashalgo::kSha256);
        sha256->update(head, 5);
        sha256->update(body.data(), body.size());
        auto fp = sha256->final();
        fingerprint_.assign(fp.begin(), fp.end());
        keyId_ = bigEndian(fp.data(), 8);
    } else {
        const auto& body = packet_.encoded();
        std::uint8_t head[3] = {0x99};
        putBigEndian(head + 1, body.size(), 2);
        auto sha1 = requireDigest(hashalgo::kSha1);
        sha1->update(head, 3);
        sha1->update(body.data(), body.size());
        auto fp = sha1->final();
        fingerprint_.assign(fp.begin(), fp.end());
        keyId_ = bigEndian(fp.data() + fp.size() - 8, 8);
    }
}

}  // namespace mailunwrap
