// The session-key packets at the head of an encrypted message and the data
// packet they open (RFC 4880 §5.1, §5.3, §5.7, §5.13).
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "openpgp/bcpg_input_stream.h"
#include "openpgp/pgp_object.h"
#include "openpgp/public_key_enc_session_packet.h"
#include "openpgp/sym_key_enc_session_packet.h"

namespace mailunwrap {

// The packet after the last session-key packet: tag 18 (integrity
// protected; its version octet has been read), tag 9, or a packet of tag 0,
// 8 or 11 that is taken like tag 9 (the octets in front of their contents,
// the algorithm octet or the format, name and date, have been read).
struct EncryptedDataPacket {
    int tag = 0;
    int version = 0;  // tag 18 only: the version octet, -1 when missing
    // The rest of the body, unread. It reads through the object reader's
    // stream, which must stay alive while it is read.
    std::unique_ptr<BcpgInputStream> body;
};

// An entry of the list. All entries share the list's data packet.
class PGPEncryptedData {
public:
    virtual ~PGPEncryptedData() = default;
    // Whether the list has a data packet at all.
    bool hasDataPacket() const { return *data_ != nullptr; }
    // The data packet; NullReferenceFailure when the data ended after the
    // session-key packets.
    EncryptedDataPacket& dataPacket() const;
    // Whether the data packet is the integrity-protected form (tag 18).
    bool isIntegrityProtected() const { return hasDataPacket() && (*data_)->tag == tags::kSymEncIntegrityProtected; }

protected:
    explicit PGPEncryptedData(const std::unique_ptr<EncryptedDataPacket>* data) : data_(data) {}

private:
    const std::unique_ptr<EncryptedDataPacket>* data_;
};

// A public-key entry (tag 1).
class PGPPublicKeyEncryptedData : public PGPEncryptedData {
public:
    PGPPublicKeyEncryptedData(PublicKeyEncSessionPacket packet, const std::unique_ptr<EncryptedDataPacket>* data)
        : PGPEncryptedData(data), packet_(std::move(packet)) {}
    // 0 names no recipient.
    std::uint64_t getKeyID() const { return packet_.keyId(); }
    int algorithm() const { return packet_.algorithm(); }
    int version() const { return packet_.version(); }
    const PublicKeyEncSessionPacket& packet() const { return packet_; }

private:
    PublicKeyEncSessionPacket packet_;
};

// A password entry (tag 3).
class PGPPBEEncryptedData : public PGPEncryptedData {
public:
    PGPPBEEncryptedData(SymKeyEncSessionPacket packet, const std::unique_ptr<EncryptedDataPacket>* data)
        : PGPEncryptedData(data), packet_(std::move(packet)) {}
    const SymKeyEncSessionPacket& packet() const { return packet_; }

private:
    SymKeyEncSessionPacket packet_;
};

class PGPEncryptedDataList : public PGPObject {
public:
    using Entries = std::vector<std::unique_ptr<PGPEncryptedData>>;

    // A new walk over the entries, in stream order.
    class Iterator {
    public:
        explicit Iterator(const Entries& entries) : entries_(&entries) {}
        bool hasNext() const { return pos_ < entries_->size(); }
        // IndexFailure after the last entry.
        PGPEncryptedData& next();

    private:
        const Entries* entries_;
        std::size_t pos_ = 0;
    };

    // Reads the run of tag 1 and tag 3 packets at the head of `in`, then
    // the header of the packet after them (see EncryptedDataPacket). A
    // packet there that carries no data raises TypeMismatchFailure; at the
    // end of the data the list has no data packet.
    explicit PGPEncryptedDataList(BcpgInputStream& in);
    const char* typeName() const override { return "PGPEncryptedDataList"; }

    Iterator getEncryptedDataObjects() const { return Iterator(entries_); }
    const Entries& entries() const { return entries_; }
    std::size_t size() const { return entries_.size(); }
    PGPEncryptedData& get(std::size_t i) const;

    // The data packet, or nullptr when the data ended after the entries.
    EncryptedDataPacket* dataPacket() const { return data_.get(); }

private:
    Entries entries_;
    std::unique_ptr<EncryptedDataPacket> data_;
};

}  // namespace mailunwrap
