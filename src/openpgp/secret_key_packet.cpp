#include "openpgp/secret_key_packet.h"

#include "base/failures.h"
#include "base/streams.h"

namespace mailunwrap {

SecretKeyPacket SecretKeyPacket::read(InputStream& body, KeyPoints points) {
    SecretKeyPacket k;
    k.public_ = PublicKeyPacket::read(body, points);
    const int usage = readOctet(body);
    k.usage_ = usage;
    if (usage == kUsageSha1 || usage == kUsageChecksum) {
        k.encAlgorithm_ = readOctet(body);
        k.s2k_ = S2K::read(body);
    } else {
        k.encAlgorithm_ = usage;
    }
    // An encrypted secret part starts with an IV of the cipher's block size:
    // 8 octets for the 64-bit ciphers (IDs below 7), 16 for the others. The
    // GnuPG extension stores no IV: its secret part is absent (dummy) or is
    // a smartcard's serial number, neither of them encrypted.
    bool gnu = k.s2k_ && k.s2k_->gnu;
    if (usage != kUsageNone && !gnu) {
        k.iv_.resize(k.encAlgorithm_ < 7 ? 8 : 16);
        readExactly(body, k.iv_.data(), k.iv_.size());
    }
    std::uint8_t buf[4096];
    for (;;) {
        std::size_t got = body.read(buf, sizeof buf);
        if (got == 0) break;
        k.secret_.insert(k.secret_.end(), buf, buf + got);
    }
    secureScrub(buf, sizeof buf);
    return k;
}

}  // namespace mailunwrap
