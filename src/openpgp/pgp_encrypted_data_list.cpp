#include "openpgp/pgp_encrypted_data_list.h"

#include <string>

#include "base/failures.h"
#include "openpgp/pgp_literal_data.h"

namespace mailunwrap {

EncryptedDataPacket& PGPEncryptedData::dataPacket() const {
    if (!*data_) throw NullReferenceFailure();
    return **data_;
}

PGPEncryptedData& PGPEncryptedDataList::Iterator::next() {
    if (pos_ >= entries_->size()) throw IndexFailure("no more entries");
    return *(*entries_)[pos_++];
}

PGPEncryptedData& PGPEncryptedDataList::get(std::size_t i) const {
    if (i >= entries_.size())
        throw IndexFailure("Index: " + std::to_string(i) + ", Size: " + std::to_string(entries_.size()));
    return *entries_[i];
}

PGPEncryptedDataList::PGPEncryptedDataList(BcpgInputStream& in) {
    for (;;) {
        int tag = in.nextPacketTag();
        if (tag != tags::kPublicKeyEncSession && tag != tags::kSymmetricKeyEncSession) break;
        auto h = in.readPacketHeader();
        if (!h) break;
        if (h->tag == tags::kPublicKeyEncSession)
            entries_.push_back(
                std::make_unique<PGPPublicKeyEncryptedData>(PublicKeyEncSessionPacket::read(*h->body), &data_));
        else entries_.push_back(std::make_unique<PGPPBEEncryptedData>(SymKeyEncSessionPacket::read(*h->body), &data_));
        // Whatever the entry did not use of its body is not a packet.
        drain(*h->body);
    }

    auto h = in.readPacketHeader();
    if (!h) return;  // the data ended: no data packet
    auto packet = std::make_unique<EncryptedDataPacket>();
    packet->tag = h->tag;
    switch (h->tag) {
    case tags::kSymEncIntegrityProtected: packet->version = h->body->readByte(); break;
    case tags::kSymmetricEncData:
    case tags::kReserved: break;
    case tags::kCompressedData:
        h->body->readByte();  // algorithm
        break;
    case tags::kLiteralData: readLiteralDataHeader(*h->body); break;
    default: throw TypeMismatchFailure("packet of tag " + std::to_string(h->tag) + " carries no encrypted data");
    }
    packet->body = std::move(h->body);
    data_ = std::move(packet);
}

}  // namespace mailunwrap
