/*
 * Reads OpenPGP packets from an underlying stream. BcpgInputStream keeps one octet of look-ahead,
 * so nextPacketTag can inspect a header octet without consuming it, and read and readByte hand
 * that octet out first. readPacketHeader decodes a new-format or old-format length and returns, as
 * the body, a PartialInputStream wrapped in a fresh BcpgInputStream; the PartialInputStream reads
 * back through this same stream. It counts down the remaining octets and, in a partial chain,
 * reads the next length from the stream to carry on.
 */
#include "openpgp/bcpg_input_stream.h"

#include "base/big_endian.h"
#include "base/failures.h"
#include "openpgp/new_format_length.h"

namespace mailunwrap {

std::size_t BcpgInputStream::read(std::uint8_t* buf, std::size_t n) {
    if (n == 0) return 0;
    // A peeked octet is returned alone even when more is asked for. next_ below zero records that
    // the peek hit the end, so 0 is returned.
    if (peeked_) {
        peeked_ = false;
        if (next_ < 0) return 0;
        buf[0] = static_cast<std::uint8_t>(next_);
        return 1;
    }
    return in_->read(buf, n);
}

int BcpgInputStream::readByte() {
    if (peeked_) {
        peeked_ = false;
        return next_;
    }
    return in_->readByte();
}

int BcpgInputStream::nextPacketTag() {
    if (!peeked_) {
        next_ = in_->readByte();
        peeked_ = true;
    }
    // The octet stays peeked, so repeated calls give the same tag until something reads it.
    if (next_ < 0) return -1;
    return packetTagOf(static_cast<std::uint8_t>(next_));
}

namespace {

bool knownPacketTag(int tag) { return (tag >= 0 && tag <= 14) || (tag >= 17 && tag <= 19) || (tag >= 60 && tag <= 63); }

}  // namespace

std::optional<PacketHeader> BcpgInputStream::readPacketHeader() {
    int hdr = readByte();
    if (hdr < 0) return std::nullopt;
    if ((hdr & 0x80) == 0) throw IOFailure("invalid header encountered");

    int tag;
    bool partial = false;
    std::int64_t length = 0;
    if (hdr & 0x40) {
        tag = hdr & 0x3f;
        const NewFormatLength l = decodeNewFormatLength(static_cast<unsigned>(readOctet(*this)),
                                                        PartialLengths::Allowed, [this] { return readOctet(*this); });
        length = static_cast<std::int64_t>(l.length);
        partial = l.partial;
    } else {
        // In the old format, bits 5-2 hold the tag and bits 1-0 the length type. For example, 0x88
        // gives tag 2 with a one-octet length.
        tag = (hdr & 0x3f) >> 2;
        switch (hdr & 0x3) {
        case 0: length = readOctet(*this); break;
        case 1: length = static_cast<std::int64_t>(readBigEndian(*this, 2)); break;
        case 2: length = static_cast<std::int64_t>(readBigEndian(*this, 4)); break;
        default:  // indeterminate: the body runs to the end of the data
            length = -1;
            break;
        }
    }
    if (!knownPacketTag(tag)) throw IOFailure("unknown packet type encountered: " + std::to_string(tag));

    PacketHeader h;
    h.tag = tag;
    // Only the new format can start a partial chain. The old indeterminate type passes length -1,
    // which makes the body read to the end of the data.
    h.body = std::make_unique<BcpgInputStream>(std::make_unique<PartialInputStream>(*this, partial, length));
    return h;
}

void BcpgInputStream::skipPacket() {
    auto h = readPacketHeader();
    if (h) drain(*h->body);
}

bool PartialInputStream::loadNextLength() {
    const int first = in_.readByte();
    if (first < 0) return false;
    partial_ = false;
    const NewFormatLength l = decodeNewFormatLength(static_cast<unsigned>(first), PartialLengths::Allowed, [this] {
        const int b = in_.readByte();
        if (b < 0) throw EndOfInputFailure("premature end of stream in PartialInputStream");
        return b;
    });
    partial_ = l.partial;
    remaining_ = static_cast<std::int64_t>(l.length);
    return true;
}

std::size_t PartialInputStream::read(std::uint8_t* buf, std::size_t n) {
    if (n == 0) return 0;
    for (;;) {
        if (remaining_ < 0) return in_.read(buf, n);  // indeterminate length
        if (remaining_ > 0) {
            std::size_t want = static_cast<std::uint64_t>(remaining_) < n ? static_cast<std::size_t>(remaining_) : n;
            std::size_t got = in_.read(buf, want);
            if (got == 0) throw EndOfInputFailure("premature end of stream in PartialInputStream");
            remaining_ -= static_cast<std::int64_t>(got);
            return got;
        }
        // A chunk is used up. A fixed length stops here; otherwise the next chunk's length is
        // read, and end of data before its first octet ends the body quietly.
        if (!partial_) return 0;
        if (!loadNextLength()) return 0;
    }
}

}  // namespace mailunwrap
