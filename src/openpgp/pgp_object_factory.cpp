#include "openpgp/pgp_object_factory.h"

#include <string>
#include <vector>

#include "base/failures.h"
#include "openpgp/key_ring_reader.h"
#include "openpgp/pgp_compressed_data.h"
#include "openpgp/pgp_encrypted_data_list.h"
#include "openpgp/pgp_experimental.h"
#include "openpgp/pgp_literal_data.h"
#include "openpgp/pgp_marker.h"
#include "openpgp/pgp_one_pass_signature_list.h"
#include "openpgp/pgp_signature_list.h"

namespace mailunwrap {

namespace {

PacketHeader requireHeader(BcpgInputStream& in) {
    auto h = in.readPacketHeader();
    if (!h) throw EndOfInputFailure();  // cannot happen: a tag was seen
    return std::move(*h);
}

// The run of `tag` packets at the head of `in`, each read with Packet::read.
template <class List, class Packet>
std::unique_ptr<PGPObject> readRun(BcpgInputStream& in, int tag, const char* what) {
    std::vector<typename List::Item> items;
    while (in.nextPacketTag() == tag) {
        try {
            auto h = requireHeader(in);
            items.emplace_back(Packet::read(*h.body));
            drain(*h.body);
        } catch (const OpenPgpFailure& e) {
            throw IOFailure(std::string("can't create ") + what + " object: " + e.report());
        }
    }
    return std::make_unique<List>(std::move(items));
}

}  // namespace

std::unique_ptr<PGPObject> PGPObjectFactory::nextObject() {
    int tag = in_.nextPacketTag();
    switch (tag) {
    case -1: return nullptr;

    case tags::kPublicKeyEncSession:
    case tags::kSymmetricKeyEncSession: return std::make_unique<PGPEncryptedDataList>(in_);

    case tags::kSignature: return readRun<PGPSignatureList, SignaturePacket>(in_, tag, "signature");

    case tags::kOnePassSignature:
        return readRun<PGPOnePassSignatureList, OnePassSignaturePacket>(in_, tag, "one pass signature");

    case tags::kSecretKey: try { return readSecretKeyRing(in_, points_);
        } catch (const OpenPgpFailure& e) {
            throw IOFailure("can't create secret key object: " + e.report());
        }

    case tags::kPublicKey: try { return readPublicKeyRing(in_, points_);
        } catch (const OpenPgpFailure& e) {
            throw IOFailure("processing error: " + (e.message() ? *e.message() : std::string("null")));
        }

    case tags::kCompressedData: return std::make_unique<PGPCompressedData>(requireHeader(in_).body);

    case tags::kMarker: {
        auto h = requireHeader(in_);
        std::uint8_t marker[3];  // "PGP", not checked
        readExactly(*h.body, marker, sizeof marker);
        drain(*h.body);
        return std::make_unique<PGPMarker>();
    }

    case tags::kLiteralData: return std::make_unique<PGPLiteralData>(requireHeader(in_).body);

    case tags::kPublicSubkey: return readPublicSubkey(in_, points_);

    case tags::kExperimental1:
    case tags::kExperimental2:
    case tags::kExperimental3:
    case tags::kExperimental4: {
        auto h = requireHeader(in_);
        return std::make_unique<PGPExperimental>(h.tag, std::move(h.body));
    }

    default: throw IOFailure("unknown object in stream: " + std::to_string(tag));
    }
}

}  // namespace mailunwrap
