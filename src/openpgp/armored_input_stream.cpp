#include "openpgp/armored_input_stream.h"

#include <cstring>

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

ArmoredInputStream::ArmoredInputStream(InputStream& in) : in_(&in) { readHeaders(); }

ArmoredInputStream::ArmoredInputStream(std::unique_ptr<InputStream> in) : owned_(std::move(in)), in_(owned_.get()) {
    readHeaders();
}

int ArmoredInputStream::next() {
    if (pushedBack_ != -2) {
        int c = pushedBack_;
        pushedBack_ = -2;
        return c;
    }
    if (aheadPos_ == aheadLen_ && !refill()) return -1;
    return ahead_[aheadPos_++];
}

bool ArmoredInputStream::refill() {
    if (inputEnded_) return false;
    if (ahead_.empty()) ahead_.resize(16384);
    aheadPos_ = 0;
    aheadLen_ = in_->read(ahead_.data(), ahead_.size());
    if (aheadLen_ == 0) inputEnded_ = true;
    return aheadLen_ != 0;
}

std::size_t ArmoredInputStream::decodeFast(std::uint8_t* buf, std::size_t n) {
    if (pushedBack_ != -2) return 0;
    const std::uint8_t* p = ahead_.data();
    std::size_t i = aheadPos_, done = 0;
    while (n - done >= 3) {
        while (i < aheadLen_ && (p[i] == '\n' || p[i] == '\r' || p[i] == ' ' || p[i] == '\t')) ++i;
        // Padding, the checksum or tail line, or a fault stops it: the careful path.
        const std::size_t k = base64::decodeGroups(p + i, aheadLen_ - i, buf + done, n - done);
        if (k == 0) break;
        i += k;
        done += k / 4 * 3;
    }
    aheadPos_ = i;
    crc_.update(buf, done);
    return done;
}

// Called after a CR or LF: a CR directly followed by LF is one line end.
void ArmoredInputStream::skipLineEnd(int c) {
    if (c == '\r') {
        int d = next();
        if (d != '\n') pushBack(d);
    }
}

void ArmoredInputStream::readHeaders() {
    // Text before the armor: the armor starts at the first '-' that opens
    // the data or a line.
    int prev = '\n';
    int c;
    while ((c = next()) >= 0) {
        if (c == '-' && isLineEnd(prev)) break;
        prev = c;
    }
    if (c < 0) {
        ended_ = true;
        return;
    }

    // The armor header line; its text is only compared with the clear-signed
    // header, so no more of it than that is kept.
    constexpr std::size_t kKeep = sizeof kClearSignedHeader - 1;
    char line[kKeep];
    std::size_t len = 0;
    bool longer = false;
    for (; c >= 0 && !isLineEnd(c); c = next()) {
        if (len < kKeep)
            line[len++] = static_cast<char>(c);
        else
            longer = true;
    }
    if (c < 0) {
        ended_ = true;
        return;
    }
    skipLineEnd(c);
    clearText_ = !longer && len == kKeep && std::memcmp(line, kClearSignedHeader, kKeep) == 0;

    // Armor headers: ignored up to the first empty line.
    for (;;) {
        c = next();
        if (c < 0) {
            ended_ = true;
            return;
        }
        if (isLineEnd(c)) {
            skipLineEnd(c);
            break;
        }
        while ((c = next()) >= 0 && !isLineEnd(c)) {
        }
        if (c < 0) {
            ended_ = true;
            return;
        }
        skipLineEnd(c);
    }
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
        c = next();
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
                c = next();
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
            c = next();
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
        if (pushedBack_ != -2 || aheadPos_ < aheadLen_) {
            int c = next();
            if (c < 0) return 0;
            buf[0] = static_cast<std::uint8_t>(c);
            return 1;
        }
        return in_->read(buf, n);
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
