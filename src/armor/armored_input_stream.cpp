#include "armor/armored_input_stream.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "base/base64_alphabet.h"
#include "base/base64_bulk.h"
#include "base/failures.h"

namespace mailunwrap {

namespace {

constexpr char kClearSignedHeader[] = "-----BEGIN PGP SIGNED MESSAGE-----";

using base64::kInvalid;
using base64::kPad;

int base64Value(int c) { return base64::valueOf(c); }

bool isLineEnd(int c) { return c == '\r' || c == '\n'; }

}  // namespace

ArmoredInputStream::ArmoredInputStream(std::unique_ptr<InputStream> in) : src_(std::move(in)) { readHeaders(); }

std::size_t ArmoredInputStream::decodeFast(std::uint8_t* buf, std::size_t n) {
    std::size_t done = 0;
    while (n - done >= 3) {
        // What is buffered already: filling is left to the careful path.
        const std::size_t avail = src_.buffered(0);
        const std::uint8_t* p = src_.current();
        std::size_t i = 0;
        while (i < avail && (p[i] == '\n' || p[i] == '\r' || p[i] == ' ' || p[i] == '\t')) ++i;
        // Padding, the checksum or tail line, or a fault stops it: the careful path.
        const std::size_t k = base64::decodeGroups(p + i, avail - i, buf + done, n - done);
        src_.skip(i + k);
        if (k == 0) break;
        done += k / 4 * 3;
    }
    crc_.update(buf, done);
    return done;
}

void ArmoredInputStream::readHeaders() {
    // Text before the armor: the armor starts at the first '-' that opens
    // the data or a line.
    for (bool lineStart = true;;) {
        const int c = src_.peek();
        if (c < 0) {
            ended_ = true;
            return;
        }
        if (c == '-' && lineStart) break;
        src_.skip(1);
        lineStart = isLineEnd(c);
    }
    // The armor header line; its text is only compared with the clear-signed
    // header, so no more of it than that is kept.
    constexpr std::size_t kKeep = sizeof kClearSignedHeader - 1;
    std::string line;
    src_.readLinePrefix(line, kKeep + 1);
    const bool clearText = line == kClearSignedHeader;
    // Armor headers: ignored up to the first empty line.
    do {
        if (!src_.readLinePrefix(line, 1)) {
            ended_ = true;
            return;
        }
    } while (!line.empty());
    clearText_ = clearText;
}

// Decodes the next group of four characters into group_. Returns false at
// the end of the data (having checked the checksum line if there is one).
//
// Within a group only base64 characters, '=' padding, spaces and tabs may
// appear. Anything else there, a line end or a byte above 127 included, is
// malformed armor and raises IOFailure "invalid armor character": decoding
// such a character as some value would only hand corrupted data on.
bool ArmoredInputStream::decodeGroup() {
    int c;
    do {
        c = src_.get();
    } while (c == ' ' || c == '\t' || isLineEnd(c));
    if (c < 0) return false;  // the data simply ends: no checksum, no failure
    if (c == '-') throw IOFailure("crc check not found.");
    if (c == '=') {
        finishWithChecksum();
        return false;
    }

    int v[4];
    for (int i = 0; i < 4; ++i) {
        if (i > 0) {
            do {
                c = src_.get();
            } while (c == ' ' || c == '\t');
        }
        if (c < 0) throw EndOfInputFailure("unexpected end of file in armored stream.");
        v[i] = base64Value(c);
        if (v[i] == kInvalid) throw IOFailure("invalid armor character");
    }
    if (v[0] == kPad || v[1] == kPad || (v[2] == kPad && v[3] != kPad)) throw IOFailure("invalid armor character");

    group_[0] = static_cast<std::uint8_t>(v[0] << 2 | v[1] >> 4);
    groupLen_ = 1;
    if (v[2] != kPad) {
        group_[1] = static_cast<std::uint8_t>(v[1] << 4 | v[2] >> 2);
        groupLen_ = 2;
        if (v[3] != kPad) {
            group_[2] = static_cast<std::uint8_t>(v[2] << 6 | v[3]);
            groupLen_ = 3;
        }
    }
    groupPos_ = 0;
    crc_.update(group_, static_cast<std::size_t>(groupLen_));
    return true;
}

// The '=' of the checksum line has been read: four base64 characters that
// must give three octets, the CRC-24 of all the data.
void ArmoredInputStream::finishWithChecksum() {
    int v[4];
    bool threeBytes = true;
    for (int i = 0; i < 4; ++i) {
        int c;
        do {
            c = src_.get();
        } while (c == ' ' || c == '\t');
        if (c < 0) throw EndOfInputFailure("unexpected end of file in armored stream.");
        v[i] = base64Value(c);
        if (v[i] >= kPad) threeBytes = false;
    }
    if (!threeBytes) throw IOFailure("no crc found in armored message.");
    std::uint32_t expected = static_cast<std::uint32_t>(v[0] << 18 | v[1] << 12 | v[2] << 6 | v[3]);
    if (expected != crc_.value()) throw IOFailure("crc check failed in armored message.");
}

std::size_t ArmoredInputStream::read(std::uint8_t* buf, std::size_t n) {
    if (n == 0 || ended_) return 0;
    if (clearText_) {
        const std::size_t k = std::min(n, src_.buffered(1));
        std::memcpy(buf, src_.current(), k);
        src_.skip(k);
        return k;
    }
    std::size_t got = 0;
    while (got < n) {
        if (groupPos_ < groupLen_) {
            buf[got++] = group_[groupPos_++];
            continue;
        }
        std::size_t fast = decodeFast(buf + got, n - got);
        if (fast > 0) {
            got += fast;
            continue;
        }
        bool more;
        try {
            more = decodeGroup();
        } catch (...) {
            ended_ = true;  // a failure is reported once; the stream stays finished
            throw;
        }
        if (!more) {
            ended_ = true;
            break;
        }
    }
    return got;
}

}  // namespace mailunwrap
