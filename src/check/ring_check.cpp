#include "check/ring_check.h"

#include <cerrno>
#include <memory>
#include <span>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/failures.h"
#include "check/words.h"
#include "crypto/secure_bytes.h"
#include "keys/secret_key_rings.h"
#include "openpgp/mpi.h"
#include "openpgp/named_curves.h"
#include "openpgp/pbe_secret_key_decryptor.h"
#include "openpgp/pgp_private_key.h"

namespace mailunwrap::check {

namespace {

void describeSize(const PublicKeyPacket& pub, KeyFacts& k) {
    switch (pub.algorithm()) {
    case pkalgo::kRsaGeneral:
    case pkalgo::kRsaEncrypt:
    case pkalgo::kRsaSign: k.bits = mpiBits(pub.n()); break;
    case pkalgo::kElGamalEncrypt:
    case pkalgo::kElGamalGeneral:
    case pkalgo::kDsa: k.bits = mpiBits(pub.p()); break;
    // The fixed-size keys of RFC 9580 name their curve by their algorithm.
    case pkalgo::kX25519: k.curve = "Curve25519"; break;
    case pkalgo::kX448: k.curve = "Curve448"; break;
    case pkalgo::kEd25519: k.curve = "Ed25519"; break;
    case pkalgo::kEd448: k.curve = "Ed448"; break;
    default: k.curve = curveName(pub.curveOid());
    }
}

// Why a key that unlocked (or needed no unlocking) still cannot decrypt.
Reason algorithmWhyNot(int algorithm) {
    switch (algorithm) {
    case pkalgo::kDsa: return {"signing-only", "DSA only signs (mail is encrypted to an ElGamal or RSA key)"};
    case pkalgo::kEcdsa: return {"signing-only", "ECDSA only signs"};
    case pkalgo::kEdDsa:
    case pkalgo::kEd25519:
    case pkalgo::kEd448: return {"signing-only", publicKeyAlgorithmName(algorithm) + " only signs"};
    case pkalgo::kEcdh: return {"elliptic-curve", "ECDH on a curve the filter has no ECDH for"};
    default: return {"algorithm", publicKeyAlgorithmName(algorithm) + ": the filter cannot decrypt with it"};
    }
}

// Unlocks the key with the filter's own unlocker and says what that means.
KeyFacts describeKey(const PGPSecretKey& key, const PGPSecretKeyRing& ring, const PBESecretKeyDecryptor& unlocker) {
    const PublicKeyPacket& pub = key.publicKey().packet();
    KeyFacts k;
    k.keyId = key.getKeyID();
    k.primaryKeyId = ring.primaryKeyId();
    k.subkey = key.isSubkey();
    k.algorithm = pub.algorithm();
    describeSize(pub, k);
    k.userIds = ring.userIds();

    const S2K* s2k = key.packet().s2k();
    if (key.packet().encAlgorithm() == 0) {
        k.protection = Protection::None;
    } else if (s2k && s2k->gnu && s2k->protectionMode == S2K::kGnuDivertToCard) {
        k.protection = Protection::Smartcard;
    } else {
        k.protection = Protection::EmptyPassphrase;  // until unlocking says otherwise
    }
    if (key.isPrivateKeyEmpty()) {
        k.protection = k.protection == Protection::Smartcard ? Protection::Smartcard : Protection::Stub;
        k.whyNot =
            k.protection == Protection::Smartcard
                ? Reason{"smartcard", "its secret is on a smartcard"}
                : Reason{"stub",
                         "a stub without its secret part (as gpg --export-secret-subkeys writes the primary key)"};
        return k;
    }

    try {
        std::optional<PGPPrivateKey> priv = key.extractPrivateKey(unlocker);
        try {
            // The filter takes a key stored in the clear whatever its check
            // value says; a wrong one means damage all the same.
            key.verifyStoredCheck();
        } catch (const Failure& f) {
            k.whyNot = {"damaged",
                        "its secret part is damaged: it is stored without a passphrase and its check value "
                        "does not match (" +
                            f.message().value_or("") + "); the filter would still try it"};
            return k;
        }
        if (priv && (priv->isRsa() || priv->isElGamal() || priv->isEcdh())) {
            k.usable = true;
        } else {
            k.whyNot = algorithmWhyNot(k.algorithm);
        }
    } catch (const Failure& f) {
        k.report = f.report();
        const std::string& message = f.message().value_or("");
        if (message.starts_with("checksum mismatch")) {
            k.protection = Protection::Passphrase;
            k.whyNot = {"passphrase", "locked by its passphrase (the filter unlocks with the empty passphrase only)"};
        } else if (message == "unknown public key algorithm encountered") {
            k.whyNot = algorithmWhyNot(k.algorithm);
        } else if (message == "Exception constructing key" || message == "Exception decrypting key") {
            k.whyNot = {"damaged", "its secret part is damaged (" + message + ")"};
        } else {
            if (k.protection == Protection::EmptyPassphrase) k.protection = Protection::Unopenable;
            if (k.protection == Protection::Smartcard) k.whyNot = {"smartcard", "its secret is on a smartcard"};
            else k.whyNot = {"unsupported-protection", "protected in a way the filter cannot open (" + message + ")"};
        }
    }
    return k;
}

// The bytes of a regular file; nothing for anything else (which the load
// refused already, unless it was swapped in since), so that nothing waits.
// They are read into secret memory, as the loader reads them: the file
// holds unprotected keys in the clear.
SecureBytes readWholeFile(const std::string& path) {
    SecureBytes bytes;
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return bytes;
    struct stat st;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        constexpr std::size_t kChunk = 16384;
        std::size_t filled = 0;
        for (;;) {
            // Grown by copying within secret memory; the old block is wiped
            // when it is freed.
            if (bytes.size() - filled < kChunk) bytes.resize(filled + kChunk);
            const ssize_t n = ::read(fd, bytes.data() + filled, bytes.size() - filled);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            filled += static_cast<std::size_t>(n);
        }
        bytes.resize(filled);
    }
    ::close(fd);
    return bytes;
}

std::string exportCommand(const std::string& path) {
    std::string defaultPath;
    try {
        defaultPath = secretKeyRingPath();
    } catch (const Failure&) {}
    if (path == defaultPath) return "mailunwrap-export-key KEYID";
    return "mailunwrap-export-key --output " + path + " KEYID";
}

Reason adviceFor(const std::string& path, const Failure& f, std::span<const std::uint8_t> bytes) {
    const std::string message = f.message().value_or("");
    const std::string again = "Export your key again: " + exportCommand(path) + ".";
    const std::string eccKey =
        " One such key makes the whole file unreadable, so every run fails. " + separateRsaKeyAdvice();
    if (dynamic_cast<const FileNotFoundFailure*>(&f)) {
        if (message.starts_with("no home directory"))
            return {"no-home", "Set HOME to the home directory of the user the mail is for."};
        if (message.ends_with("(No such file or directory)"))
            return {"ring-missing", "There is no ring file. Export your key into it: " + exportCommand(path) + "."};
        if (message.ends_with("(Permission denied)"))
            return {"ring-permission", "User ID " + std::to_string(::geteuid()) +
                                           " may not read it. The filter runs as the user the mail is for: give that "
                                           "user the file (chown USER " +
                                           path + "; chmod 600 " + path + ")."};
        if (message.ends_with("(Not a regular file)") || message.ends_with("(Is a directory)"))
            return {"ring-not-a-file", "Put the exported key file itself there, not a FIFO, device or folder: " +
                                           exportCommand(path) + "."};
        return {"ring-unreadable", "Make the file readable for the user the mail is for."};
    }
    if (message == "invalid header encountered") {
        static const std::string kArmor = "-----BEGIN PGP";
        if (bytes.size() >= kArmor.size() && std::equal(kArmor.begin(), kArmor.end(), bytes.begin()))
            return {"armored",
                    "The file is ASCII-armored; the filter reads binary keys only. Convert it "
                    "(gpg --dearmor < FILE > FILE.gpg, then put FILE.gpg in its place) or " +
                        std::string("export without --armor: ") + exportCommand(path) + "."};
        return {"not-openpgp", "The file is not OpenPGP key data, or it is damaged. " + again};
    }
    if (message.ends_with(" found where PGPSecretKeyRing expected")) {
        if (message.starts_with("PGPPublicKeyRing") || message.starts_with("PGPPublicKey "))
            return {"public-keys",
                    "The file holds public keys (as gpg --export writes them), not secret keys. " + again};
        return {"not-secret-keys",
                "The file holds OpenPGP data that is not a secret key (a message or a signature). " + again};
    }
    if (message == "unknown PGP public key algorithm encountered")
        return {"unknown-key-algorithm",
                "A key of an algorithm the filter cannot read is in the file (EdDSA, as in gpg's ed25519 keys, is the "
                "usual one)." +
                    eccKey};
    if (message.ends_with(" does not match any known curve.") || message == "Only FPCurves are supported.")
        return {"unknown-curve",
                "A key on an elliptic curve the filter does not know is in the file (Curve25519, as in gpg's cv25519 "
                "keys, is the usual one)." +
                    eccKey};
    if (dynamic_cast<const InvalidStateFailure*>(&f))
        return {"ecdh-parameters", "An ECDH key with parameters the filter refuses is in the file." + eccKey};
    if (message.starts_with("unknown signature key algorithm: ") || message.starts_with("unsupported version: "))
        return {"unreadable-signature",
                "A signature in the file, most likely a certification of your key by someone else's, is of a kind "
                "the filter cannot read. " +
                    again + " It leaves such certifications out (export-minimal)."};
    if (dynamic_cast<const EndOfInputFailure*>(&f)) return {"truncated", "The file is cut short. " + again};
    return {"damaged", "The file is damaged or holds data the filter cannot read. " + again};
}

struct WalkedPacket {
    std::size_t offset;
    int tag;
};

// Every packet the framing of `bytes` shows, up to the first header that
// cannot be read; `stop` is where that header begins (or the end).
std::vector<WalkedPacket> walkPackets(std::span<const std::uint8_t> bytes, std::size_t& stop) {
    std::vector<WalkedPacket> packets;
    auto owned = std::make_unique<MemoryInputStream>(bytes.data(), bytes.size());
    const MemoryInputStream& mem = *owned;  // read by `in`, which owns it
    BcpgInputStream in(std::move(owned));
    stop = bytes.size();
    try {
        for (;;) {
            std::size_t start = mem.position();
            stop = start;
            std::optional<PacketHeader> h = in.readPacketHeader();
            if (!h) break;
            packets.push_back({start, h->tag});
            stop = bytes.size();
            drain(*h->body);
        }
    } catch (const Failure&) {}
    return packets;
}

// The key ID of the secret key packet at `offset`, when it reads.
std::optional<std::uint64_t> keyIdAt(std::span<const std::uint8_t> bytes, std::size_t offset) {
    try {
        BcpgInputStream in(std::make_unique<MemoryInputStream>(bytes.data() + offset, bytes.size() - offset));
        std::optional<PacketHeader> h = in.readPacketHeader();
        if (!h) return std::nullopt;
        return PGPSecretKey(SecretKeyPacket::read(*h->body), false).getKeyID();
    } catch (const Failure&) {
        return std::nullopt;
    }
}

std::string siteWords(const FailureSite& s) {
    std::string w;
    if (s.packet > 0) {
        w = "packet " + std::to_string(s.packet) + " of the file (" + packetName(s.tag) + ", tag " +
            std::to_string(s.tag) + ", at offset " + std::to_string(s.packetOffset) + ")";
    } else {
        w = "offset " + std::to_string(s.offset) + ", where no packet header can be read";
    }
    if (s.key == 0) {
        w += ", before the first secret key";
    } else {
        w += ", in the part of the file that belongs to key " + std::to_string(s.key);
        w += s.keyId ? " (" + keyIdText(*s.keyId) + ")" : std::string(" (whose own packet cannot be read)");
    }
    return w;
}

}  // namespace

std::string separateRsaKeyAdvice() {
    return "The filter decrypts with RSA and ElGamal keys only, and a ring that holds an EdDSA or Curve25519 key "
           "cannot be read at all, so mail must go to a separate RSA key: make one with gpg --quick-gen-key "
           "'NAME <ADDRESS>' rsa3072 sign,cert never, give it an encryption subkey with gpg --quick-add-key "
           "FINGERPRINT rsa3072 encr, publish it (gpg --armor --export FINGERPRINT to your correspondents, or "
           "gpg --send-keys FINGERPRINT) and export it with mailunwrap-export-key FINGERPRINT.";
}

const char* protectionName(Protection p) {
    switch (p) {
    case Protection::None: return "no passphrase";
    case Protection::EmptyPassphrase: return "empty passphrase";
    case Protection::Passphrase: return "passphrase";
    case Protection::Stub: return "no secret part";
    case Protection::Smartcard: return "on a smartcard";
    case Protection::Unopenable: return "unsupported protection";
    }
    return "?";
}

std::size_t RingFacts::usableKeys() const {
    std::size_t n = 0;
    for (const KeyFacts& k : keys) n += k.usable ? 1 : 0;
    return n;
}

std::optional<FailureSite> locateLoadFailure(std::span<const std::uint8_t> bytes, const std::string& report) {
    std::size_t stop = 0;
    std::vector<WalkedPacket> packets = walkPackets(bytes, stop);

    // The load again, over the bytes in memory, noting where each top-level
    // object begins and where reading stops.
    auto owned = std::make_unique<MemoryInputStream>(bytes.data(), bytes.size());
    const MemoryInputStream& mem = *owned;  // read by the factory, which owns it
    PGPObjectFactory factory(std::move(owned), KeyPoints::Checked);
    std::size_t objectStart = 0, failedAt = 0;
    try {
        for (;;) {
            objectStart = mem.position();
            if (!nextSecretKeyRing(factory)) return std::nullopt;
        }
    } catch (const Failure& f) {
        if (f.report() != report) return std::nullopt;
        failedAt = mem.position();
    }

    FailureSite site;
    // An object of the wrong kind is read whole before it is refused: the
    // site is its first packet. Any other failure lies in the last packet
    // whose header was read before reading stopped. The reader may have
    // looked one octet ahead, and every packet is at least two long.
    bool wrongObject = report.ends_with(" found where PGPSecretKeyRing expected");
    std::size_t point = wrongObject ? objectStart + 1 : failedAt;
    site.offset = wrongObject ? objectStart : failedAt;
    const WalkedPacket* found = nullptr;
    for (const WalkedPacket& p : packets)
        if (p.offset < point) found = &p;
    bool pastLastHeader = stop < bytes.size() && point > stop;  // the header at `stop` itself failed
    if (found && !pastLastHeader) {
        site.packet = static_cast<int>(found - packets.data()) + 1;
        site.tag = found->tag;
        site.packetOffset = found->offset;
        if (wrongObject) site.offset = found->offset;
    } else {
        found = nullptr;
        if (pastLastHeader) site.offset = stop;
    }
    std::size_t limit = found ? found->offset : site.offset;
    const WalkedPacket* keyPacket = nullptr;
    for (const WalkedPacket& p : packets) {
        if (p.offset > limit) break;
        if (p.tag == tags::kSecretKey) {
            ++site.key;
            keyPacket = &p;
        }
    }
    if (keyPacket) site.keyId = keyIdAt(bytes, keyPacket->offset);
    site.words = siteWords(site);
    return site;
}

RingFacts checkRing(const std::string& path) {
    RingFacts facts;
    facts.path = path;
    try {
        facts.rings = loadSecretKeyRings(path);
    } catch (const Failure& f) {
        facts.report = f.report();
        SecureBytes bytes;
        if (!dynamic_cast<const FileNotFoundFailure*>(&f)) {
            bytes = readWholeFile(path);
            facts.site = locateLoadFailure(bytes, *facts.report);
        }
        facts.advice = adviceFor(path, f, bytes);
        return facts;
    }
    PBESecretKeyDecryptor unlocker = BcPBESecretKeyDecryptorBuilder(BcPGPDigestCalculatorProvider()).build("");
    for (const PGPSecretKeyRing* ring : facts.rings.getKeyRings())
        for (const PGPSecretKey& key : ring->getSecretKeys()) facts.keys.push_back(describeKey(key, *ring, unlocker));
    return facts;
}

}  // namespace mailunwrap::check
