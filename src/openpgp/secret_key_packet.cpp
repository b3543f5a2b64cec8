#include "openpgp/secret_key_packet.h"

#include "base/failures.h"
#include "base/streams.h"

namespace mailunwrap {

SecretKeyPacket SecretKeyPacket::read(InputStream& body, KeyPoints points) {
    SecretKeyPacket k;
    k.public_ = PublicKeyPacket::read(body, points);
    const int usage = readOctet(body);
    k.usage_ = usage;
    const bool v6 = k.public_.version() == 6;
    // Version 6 (RFC 9580 §5.5.3): the length of the protection's fields
    // follows a usage other than 0. Each field's own form says where it
    // ends, so the length is passed over.
    if (v6 && usage != kUsageNone) readOctet(body);
    const bool s2kGiven = usage == kUsageAead || usage == kUsageSha1 || usage == kUsageChecksum;
    k.encAlgorithm_ = s2kGiven ? readOctet(body) : usage;
    if (usage == kUsageAead) k.aeadAlgorithm_ = readOctet(body);
    if (v6 && (usage == kUsageAead || usage == kUsageSha1)) {
        // Version 6 gives the specifier's length: a type unknown here is
        // passed over whole.
        std::vector<std::uint8_t> specifier(static_cast<std::size_t>(readOctet(body)));
        if (!specifier.empty()) readExactly(body, specifier.data(), specifier.size());
        MemoryInputStream in(specifier.data(), specifier.size());
        k.s2k_ = S2K::read(in);
    } else if (s2kGiven) {
        k.s2k_ = S2K::read(body);
    }
    // An encrypted secret part starts with an IV of the cipher's block size:
    // 8 octets for the 64-bit ciphers (IDs below 7), 16 for the others. The
    // GnuPG extension stores no IV: its secret part is absent (dummy) or is
    // a smartcard's serial number, neither of them encrypted. The nonce of
    // usage 253 is left in the secret data, which is never decrypted here.
    bool gnu = k.s2k_ && k.s2k_->gnu;
    if (usage != kUsageNone && usage != kUsageAead && !gnu) {
        k.iv_.resize(k.encAlgorithm_ < 7 ? 8 : 16);
        readExactly(body, k.iv_.data(), k.iv_.size());
    }
    // Straight into secret memory, 4 KiB at a time: no copy of the secret
    // part is left on the stack, whether reading ends or fails.
    constexpr std::size_t kChunk = 4096;
    std::size_t filled = 0;
    for (;;) {
        k.secret_.resize(filled + kChunk);
        const std::size_t got = body.read(k.secret_.data() + filled, kChunk);
        filled += got;
        if (got == 0) break;
    }
    k.secret_.resize(filled);
    k.secret_.shrink_to_fit();
    return k;
}

}  // namespace mailunwrap
