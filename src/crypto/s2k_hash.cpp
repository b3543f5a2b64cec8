#include "crypto/s2k_hash.h"

#include <algorithm>
#include <cstring>

namespace mailunwrap {

namespace {

// Feeds `count` octets of the endless repetition of `unit` to `digest`.
// The repetition is laid out once in a buffer of a few KiB (a block of
// secret memory, not a mapping of its own) so the hash runs over long runs
// of data instead of one short unit at a time; longer runs gain nothing.
void hashRepeated(Digest& digest, const SecureBytes& unit, std::uint64_t count) {
    constexpr std::size_t kTarget = 4096;
    std::size_t reps = std::max<std::size_t>(1, kTarget / unit.size());
    SecureBytes buf(reps * unit.size());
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

SecureBytes s2kHash(Digest& digest, std::span<const std::uint8_t> salt, std::string_view passphrase,
                    std::uint64_t count, std::size_t keyLength) {
    // The octets hashed in each context: salt (if any) then passphrase.
    SecureBytes unit(salt.begin(), salt.end());
    unit.insert(unit.end(), passphrase.begin(), passphrase.end());

    SecureBytes key;
    key.reserve(keyLength);
    const std::uint8_t zero = 0;
    for (std::size_t context = 0; key.size() < keyLength; ++context) {
        for (std::size_t i = 0; i < context; ++i) digest.update(&zero, 1);
        if (count > 0 && !unit.empty()) {
            hashRepeated(digest, unit, std::max<std::uint64_t>(count, unit.size()));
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
