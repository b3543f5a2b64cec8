#include "openpgp/session_data.h"

#include <span>
#include <string>

#include "base/big_endian.h"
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

SecureBytes decodeSessionData(const SecureBytes& m, std::size_t k) {
    // The block without its leading 0x00 octet: m as a big-endian number.
    const std::span<const std::uint8_t> block = significantOctets(m);
    const std::size_t expected = k > 0 ? k - 1 : 0;
    if (block.empty() || block.size() + kHeaderLength < expected) fail("block truncated");
    if (block[0] != 0x02) fail("unknown block type");
    if (block.size() != expected) fail("block incorrect size");
    std::size_t start = 1;
    while (start < block.size() && block[start] != 0) ++start;
    ++start;  // past the separator
    if (start > block.size() || start < kHeaderLength) fail("no data in block");
    return SecureBytes(block.begin() + static_cast<std::ptrdiff_t>(start), block.end());
}

}  // namespace mailunwrap
