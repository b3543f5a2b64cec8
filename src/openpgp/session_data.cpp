#include "openpgp/session_data.h"

#include <string>

#include "base/failures.h"

namespace mailunwrap {

namespace {

// Octets of the block before the message at the least: the type octet, 8
// padding octets and the separator.
constexpr std::size_t kHeaderLength = 10;

[[noreturn]] void fail(const char* reason) {
    throw OpenPgpFailure(std::string("exception encrypting session info: ") + reason);
}

}  // namespace

Botan::secure_vector<std::uint8_t> decodeSessionData(const Botan::BigInt& m, std::size_t k) {
    // The block without its leading 0x00 octet: m as a big-endian number.
    Botan::secure_vector<std::uint8_t> block = Botan::BigInt::encode_locked(m);
    const std::size_t expected = k > 0 ? k - 1 : 0;
    if (block.empty() || block.size() + kHeaderLength < expected) fail("block truncated");
    if (block[0] != 0x02) fail("unknown block type");
    if (block.size() != expected) fail("block incorrect size");
    std::size_t start = 1;
    while (start < block.size() && block[start] != 0) ++start;
    ++start;  // past the separator
    if (start > block.size() || start < kHeaderLength) fail("no data in block");
    return Botan::secure_vector<std::uint8_t>(block.begin() + static_cast<std::ptrdiff_t>(start), block.end());
}

}  // namespace mailunwrap
