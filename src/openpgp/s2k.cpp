#include "openpgp/s2k.h"

#include <algorithm>
#include <cstring>

#include "base/failures.h"

namespace mailunwrap {

namespace {


// Feeds `count` octets of the endless repetition of `unit` to `digest`.
// The repetition is laid out once in a large buffer so the hash runs over
// long runs of data instead of one short unit at a time.
void hashRepeated(Digest& digest, const Botan::secure_vector<std::uint8_t>& unit, std::uint64_t count) {
    constexpr std::size_t kTarget = 64 * 1024;
    std::size_t reps = std::max<std::size_t>(1, kTarget / unit.size());
    Botan::secure_vector<std::uint8_t> buf(reps * unit.size());
    for (std::size_t i = 0; i < reps; ++i) std::memcpy(buf.data() + i * unit.size(), unit.data(), unit.size());
    // Every chunk is a whole number of units, so each starts on a unit
    // boundary, the last (partial) one included.
    while (count >= buf.size()) {
        digest.update(buf.data(), buf.size());
        count -= buf.size();
    }
    if (count > 0) digest.update(buf.data(), static_cast<std::size_t>(count));
}

}  // namespace

S2K S2K::read(InputStream& in) {
    S2K s;
    s.type = readOctet(in);
    s.hashAlgorithm = readOctet(in);
    switch (s.type) {
    case kSimple:
        break;
    case kSalted:
        readExactly(in, s.salt, sizeof s.salt);
        break;
    case kSaltedAndIterated:
        readExactly(in, s.salt, sizeof s.salt);
        s.codedCount = readOctet(in);
        break;
    case kGnuExtension: {
        std::uint8_t marker[3];
        readExactly(in, marker, 3);
        s.protectionMode = readOctet(in);
        s.gnu = marker[0] == 'G' && marker[1] == 'N' && marker[2] == 'U';
        break;
    }
    default:
        break;
    }
    return s;
}

std::uint64_t S2K::iterationCount() const {
    return std::uint64_t{16 + (static_cast<unsigned>(codedCount) & 15)} << ((static_cast<unsigned>(codedCount) >> 4) + 6);
}

Botan::secure_vector<std::uint8_t> deriveS2KKey(const S2K* s2k, std::string_view passphrase,
                                                std::size_t keyLength, Digest& digest) {
    int type = s2k ? s2k->type : S2K::kSimple;
    if (type != S2K::kSimple && type != S2K::kSalted && type != S2K::kSaltedAndIterated)
        throw OpenPgpFailure("unknown S2K type: " + std::to_string(type));

    // The octets hashed in each context: salt (if any) then passphrase.
    Botan::secure_vector<std::uint8_t> unit;
    if (type != S2K::kSimple) unit.assign(s2k->salt, s2k->salt + sizeof s2k->salt);
    unit.insert(unit.end(), passphrase.begin(), passphrase.end());

    Botan::secure_vector<std::uint8_t> key;
    key.reserve(keyLength);
    const std::uint8_t zero = 0;
    for (std::size_t context = 0; key.size() < keyLength; ++context) {
        for (std::size_t i = 0; i < context; ++i) digest.update(&zero, 1);
        if (type == S2K::kSaltedAndIterated && !unit.empty()) {
            // The whole salt and passphrase are hashed at least once.
            hashRepeated(digest, unit, std::max<std::uint64_t>(s2k->iterationCount(), unit.size()));
        } else if (!unit.empty()) {
            digest.update(unit.data(), unit.size());
        }
        auto h = digest.final();
        std::size_t take = std::min(h.size(), keyLength - key.size());
        key.insert(key.end(), h.begin(), h.begin() + static_cast<std::ptrdiff_t>(take));
    }
    return key;
}

}  // namespace mailunwrap
