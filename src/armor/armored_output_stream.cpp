/*
 * Encodes written octets as ASCII armor. The first non-empty write picks the armor type and writes
 * the header lines; every write feeds the CRC and collects octets in threes, and each full group
 * becomes four characters in a 64-character line buffer. close() encodes any partial group,
 * flushes the unfinished line and appends the checksum and tail lines; after that, writes are
 * ignored.
 */
#include "armor/armored_output_stream.h"

#include <string>

#include "armor/packet_tags.h"
#include "base/base64_alphabet.h"

namespace mailunwrap {

namespace {

constexpr char kNewline[] = "\n";

}  // namespace

void ArmoredOutputStream::start(std::uint8_t firstOctet) {
    // Example: first octet 0x99 has bit 6 clear, so the tag is (0x99 & 0x3f) >> 2 = 6 and the
    // armor is a public key block.
    switch (packetTagOf(firstOctet)) {
    case tags::kSignature: type_ = "SIGNATURE"; break;
    case tags::kPublicKey: type_ = "PUBLIC KEY BLOCK"; break;
    case tags::kSecretKey: type_ = "PRIVATE KEY BLOCK"; break;
    default: type_ = "MESSAGE"; break;
    }
    out_.write(std::string("-----BEGIN PGP ") + type_ + "-----" + kNewline + "Version: BCPG v1.50" + kNewline +
               kNewline);
}

void ArmoredOutputStream::encodeGroup(int count) {
    char* chars = line_ + lineChars_;
    chars[0] = base64::kChars[group_[0] >> 2];
    // For count 1, only two characters carry data and two '=' follow: one octet 0x4D gives "TQ==".
    chars[1] = base64::kChars[((group_[0] & 0x03) << 4) | (count > 1 ? group_[1] >> 4 : 0)];
    chars[2] = count > 1 ? base64::kChars[((group_[1] & 0x0f) << 2) | (count > 2 ? group_[2] >> 6 : 0)] : '=';
    chars[3] = count > 2 ? base64::kChars[group_[2] & 0x3f] : '=';
    lineChars_ += 4;
    // 64 is a multiple of 4, so the count lands exactly on 64; each full line holds 48 octets.
    if (lineChars_ == kLineChars) {
        line_[lineChars_] = '\n';
        out_.write(reinterpret_cast<const std::uint8_t*>(line_), kLineChars + 1);
        lineChars_ = 0;
    }
}

void ArmoredOutputStream::write(const std::uint8_t* buf, std::size_t n) {
    if (n == 0 || closed_) return;
    if (!type_) start(buf[0]);
    crc_.update(buf, n);
    for (std::size_t i = 0; i < n; ++i) {
        group_[groupLen_++] = buf[i];
        if (groupLen_ == 3) {
            encodeGroup(3);
            groupLen_ = 0;
        }
    }
}

void ArmoredOutputStream::close() {
    if (closed_) return;
    // Tag 0 of octet 0 falls to the default, MESSAGE.
    if (!type_) start(0);  // nothing written: an empty message armor
    if (groupLen_ > 0) {
        for (int i = groupLen_; i < 3; ++i) group_[i] = 0;
        encodeGroup(groupLen_);
        groupLen_ = 0;
    }
    if (lineChars_ > 0) {
        line_[lineChars_] = '\n';
        out_.write(reinterpret_cast<const std::uint8_t*>(line_), static_cast<std::size_t>(lineChars_) + 1);
    }
    // The 24-bit CRC is split into four 6-bit values, high bits first.
    std::uint32_t crc = crc_.value();
    char sum[6] = {'=',
                   base64::kChars[(crc >> 18) & 0x3f],
                   base64::kChars[(crc >> 12) & 0x3f],
                   base64::kChars[(crc >> 6) & 0x3f],
                   base64::kChars[crc & 0x3f],
                   '\n'};
    out_.write(reinterpret_cast<const std::uint8_t*>(sum), 6);
    out_.write(std::string("-----END PGP ") + type_ + "-----" + kNewline);
    out_.flush();
    closed_ = true;
}

}  // namespace mailunwrap
