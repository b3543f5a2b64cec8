#include "openpgp/key_ring_reader.h"

#include "base/failures.h"
#include "openpgp/pgp_public_key.h"
#include "openpgp/pgp_public_key_ring.h"
#include "openpgp/pgp_secret_key_ring.h"
#include "openpgp/signature_packet.h"

namespace mailunwrap {

namespace {

PacketHeader expectPacket(BcpgInputStream& in, int tag) {
    auto h = in.readPacketHeader();
    if (!h) throw EndOfInputFailure();
    if (h->tag != tag)
        throw IOFailure("packet tag " + std::to_string(tag) + " expected, found " + std::to_string(h->tag));
    return std::move(*h);
}

PGPSecretKey readSecretKey(BcpgInputStream& in, int tag, KeyPoints points) {
    auto h = expectPacket(in, tag);
    auto packet = SecretKeyPacket::read(*h.body, points);
    return PGPSecretKey(std::move(packet), tag == tags::kSecretSubkey);
}

PGPPublicKey readPublicKey(BcpgInputStream& in, int tag, KeyPoints points) {
    auto h = expectPacket(in, tag);
    auto packet = PublicKeyPacket::read(*h.body, points);
    drain(*h.body);
    return PGPPublicKey(std::move(packet), tag == tags::kPublicSubkey);
}

void skipAll(BcpgInputStream& in, int tag) {
    while (in.nextPacketTag() == tag) in.skipPacket();
}

// Signatures, each with an optional trust packet. They are parsed, so that
// malformed ones are noticed, but not kept: nothing here verifies them.
void readSignatures(BcpgInputStream& in) {
    while (in.nextPacketTag() == tags::kSignature) {
        auto h = expectPacket(in, tags::kSignature);
        SignaturePacket::read(*h.body);
        drain(*h.body);
        skipAll(in, tags::kTrust);
    }
}

// Trust, direct signatures, then user IDs and user attributes with their
// trust packets and signatures (RFC 4880 §11.1, §11.2). The user IDs' texts
// are kept, in file order, when `userIds` is given.
void readKeyAttachments(BcpgInputStream& in, std::vector<std::string>* userIds = nullptr) {
    skipAll(in, tags::kTrust);
    readSignatures(in);
    for (;;) {
        int tag = in.nextPacketTag();
        if (tag != tags::kUserId && tag != tags::kUserAttribute) break;
        if (tag == tags::kUserId && userIds) {
            auto h = expectPacket(in, tag);
            std::string text;
            std::uint8_t buf[256];
            while (std::size_t n = h.body->read(buf, sizeof buf)) text.append(reinterpret_cast<char*>(buf), n);
            userIds->push_back(std::move(text));
        } else {
            in.skipPacket();
        }
        skipAll(in, tags::kTrust);
        readSignatures(in);
    }
}

}  // namespace

std::unique_ptr<PGPObject> readSecretKeyRing(BcpgInputStream& in, KeyPoints points) {
    std::vector<PGPSecretKey> keys;
    std::vector<PGPPublicKey> publicSubkeys;
    std::vector<std::string> userIds;
    keys.push_back(readSecretKey(in, tags::kSecretKey, points));
    // Tag 61 after a secret key packet is a private packet of old PGP
    // versions: skipped.
    skipAll(in, tags::kExperimental2);
    readKeyAttachments(in, &userIds);
    for (;;) {
        int tag = in.nextPacketTag();
        if (tag == tags::kSecretSubkey) {
            keys.push_back(readSecretKey(in, tag, points));
            skipAll(in, tags::kExperimental2);
        } else if (tag == tags::kPublicSubkey) {
            publicSubkeys.push_back(readPublicKey(in, tag, points));
        } else {
            break;
        }
        skipAll(in, tags::kTrust);
        readSignatures(in);
    }
    return std::make_unique<PGPSecretKeyRing>(std::move(keys), std::move(publicSubkeys), std::move(userIds));
}

std::unique_ptr<PGPObject> readPublicKeyRing(BcpgInputStream& in, KeyPoints points) {
    std::vector<PGPPublicKey> keys;
    keys.push_back(readPublicKey(in, tags::kPublicKey, points));
    readKeyAttachments(in);
    while (in.nextPacketTag() == tags::kPublicSubkey) {
        keys.push_back(readPublicKey(in, tags::kPublicSubkey, points));
        skipAll(in, tags::kTrust);
        readSignatures(in);
    }
    return std::make_unique<PGPPublicKeyRing>(std::move(keys));
}

std::unique_ptr<PGPObject> readPublicSubkey(BcpgInputStream& in, KeyPoints points) {
    auto key = std::make_unique<PGPPublicKey>(readPublicKey(in, tags::kPublicSubkey, points));
    skipAll(in, tags::kTrust);
    readSignatures(in);
    return key;
}

}  // namespace mailunwrap
