/*
 * Builds ASCII armor by hand: base64Encode turns the data into text, crc24 gives the checksum, and
 * armor wraps both between the BEGIN and END lines as the ArmorOptions switches say.
 */
#include "support/test_armor.h"

namespace mailunwrap::test {

std::uint32_t crc24(const std::vector<std::uint8_t>& data) {
    // Each byte enters at the top of the 24 bits; a bit reaching 0x1000000 triggers the XOR with
    // the generator, which also clears that bit.
    std::uint32_t crc = 0xB704CE;
    for (std::uint8_t b : data) {
        crc ^= static_cast<std::uint32_t>(b) << 16;
        for (int i = 0; i < 8; ++i) {
            crc <<= 1;
            if (crc & 0x1000000) crc ^= 0x1864CFB;
        }
    }
    return crc & 0xFFFFFF;
}

std::string base64Encode(const std::vector<std::uint8_t>& data) {
    static const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve((data.size() + 2) / 3 * 4);
    for (std::size_t i = 0; i < data.size(); i += 3) {
        std::uint32_t v = static_cast<std::uint32_t>(data[i]) << 16;
        std::size_t n = data.size() - i;
        if (n > 1) v |= static_cast<std::uint32_t>(data[i + 1]) << 8;
        if (n > 2) v |= data[i + 2];
        out += alphabet[(v >> 18) & 63];
        out += alphabet[(v >> 12) & 63];
        // A short last group is padded: one byte "M" (0x4D) gives "TQ==", two bytes give three
        // characters and one '='.
        out += n > 1 ? alphabet[(v >> 6) & 63] : '=';
        out += n > 2 ? alphabet[v & 63] : '=';
    }
    return out;
}

std::string armor(const std::vector<std::uint8_t>& data, const ArmorOptions& options) {
    const std::string eol = options.crlf ? "\r\n" : "\n";
    std::string out = "-----BEGIN PGP " + options.type + "-----" + eol;
    for (const auto& [name, value] : options.headers) out += name + ": " + value + eol;
    out += eol;
    const std::string body = base64Encode(data);
    // A lineLength of 0 falls back to 64 rather than advancing by nothing.
    const std::size_t width = options.lineLength ? options.lineLength : 64;
    for (std::size_t i = 0; i < body.size(); i += width) out += body.substr(i, width) + eol;
    if (options.checksum) {
        std::uint32_t crc = crc24(data);
        if (options.wrongChecksum) crc ^= 1;
        std::vector<std::uint8_t> c{static_cast<std::uint8_t>(crc >> 16), static_cast<std::uint8_t>(crc >> 8),
                                    static_cast<std::uint8_t>(crc)};
        // Three CRC bytes encode to exactly four characters with no padding.
        out += "=" + base64Encode(c) + eol;
    }
    if (options.tail) out += "-----END PGP " + options.type + "-----" + eol;
    return out;
}

}  // namespace mailunwrap::test
