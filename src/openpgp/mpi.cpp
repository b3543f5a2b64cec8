#include "openpgp/mpi.h"

#include <bit>

#include "base/big_endian.h"

namespace mailunwrap {

namespace {

template <class Octets>
Octets readNumber(InputStream& in) {
    std::uint8_t len[2];
    readExactly(in, len, 2);
    const std::size_t bits = bigEndian(len, 2);
    Octets bytes((bits + 7) / 8);
    if (!bytes.empty()) readExactly(in, bytes.data(), bytes.size());
    // The bit count may claim more than the value has: the number is what
    // the octets say.
    const std::size_t zeros = bytes.size() - significantOctets(bytes).size();
    bytes.erase(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(zeros));
    return bytes;
}

}  // namespace

std::vector<std::uint8_t> readMpi(InputStream& in) { return readNumber<std::vector<std::uint8_t>>(in); }

SecureBytes readSecretMpi(InputStream& in) { return readNumber<SecureBytes>(in); }

std::size_t mpiBits(std::span<const std::uint8_t> number) {
    number = significantOctets(number);
    if (number.empty()) return 0;
    return 8 * (number.size() - 1) + static_cast<std::size_t>(std::bit_width(unsigned{number[0]}));
}

void writeMpi(OutputStream& out, std::span<const std::uint8_t> number) {
    number = significantOctets(number);
    const std::size_t bits = mpiBits(number);
    writeBigEndian(out, bits, 2);
    if (!number.empty()) out.write(number.data(), number.size());
}

}  // namespace mailunwrap
