// OpenPGP packet framing (RFC 4880 §4.2): the packet input stream with its
// one byte of look-ahead, packet headers, and the body stream of a packet.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "armor/packet_tags.h"
#include "base/streams.h"

namespace mailunwrap {

class BcpgInputStream;

// A packet whose header has been read. `body` delivers the packet body and
// reads through the stream the header came from, so that stream is
// positioned inside the body while it is being read.
//
// The body borrows that stream rather than owning it: the stream goes on
// after the body, to the next packet. Whoever holds a body keeps the stream
// it was cut from alive until the body is gone; the objects the object
// reader hands out hold their bodies, and so must not outlive the reader.
struct PacketHeader {
    int tag = 0;
    std::unique_ptr<BcpgInputStream> body;
};

class BcpgInputStream : public InputStream {
public:
    explicit BcpgInputStream(std::unique_ptr<InputStream> in) : in_(std::move(in)) {}

    std::size_t read(std::uint8_t* buf, std::size_t n) override;
    int readByte() override;

    // The tag of the next packet as its first octet names it
    // (packetTagOf), or -1 at the end. Bit 7 is not looked at here:
    // readPacketHeader checks it.
    int nextPacketTag();

    // Reads the next packet header. Returns nothing at the end of the data.
    // Raises IOFailure "invalid header encountered" when bit 7 of the first
    // octet is clear, and "unknown packet type encountered: N" for a tag the
    // packet reader does not know.
    std::optional<PacketHeader> readPacketHeader();

    // Skips the body of the next packet entirely (header included).
    void skipPacket();

private:
    std::unique_ptr<InputStream> in_;
    bool peeked_ = false;
    int next_ = -1;
};

// The body of one packet: a fixed length, a chain of partial body lengths
// (RFC 4880 §4.2.2.4), or (length < 0 and not partial) everything up to the
// end of the underlying data. Ending early raises EndOfInputFailure
// "premature end of stream in PartialInputStream". It borrows the packet
// stream it reads (see PacketHeader).
class PartialInputStream : public InputStream {
public:
    PartialInputStream(BcpgInputStream& in, bool partial, std::int64_t length)
        : in_(in), partial_(partial), remaining_(length) {}
    std::size_t read(std::uint8_t* buf, std::size_t n) override;

private:
    bool loadNextLength();
    BcpgInputStream& in_;
    bool partial_;
    std::int64_t remaining_;  // < 0: unbounded
};

}  // namespace mailunwrap
