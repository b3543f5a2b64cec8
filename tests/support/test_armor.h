// An ASCII armor writer (RFC 4880 §6) for tests, kept apart from the armor
// code under test, with switches for the faults a decoder must meet.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace mailunwrap::test {

struct ArmorOptions {
    std::string type = "MESSAGE";                              // the word after "BEGIN PGP "
    std::vector<std::pair<std::string, std::string>> headers;  // armor header lines
    std::size_t lineLength = 64;                               // base64 characters per line
    bool crlf = false;                                         // CR LF line ends instead of LF
    bool checksum = true;                                      // write the "=XXXX" checksum line
    bool wrongChecksum = false;                                // write a checksum that does not match
    bool tail = true;                                          // write the "-----END PGP ...-----" line
};

std::uint32_t crc24(const std::vector<std::uint8_t>& data);
std::string base64Encode(const std::vector<std::uint8_t>& data);
std::string armor(const std::vector<std::uint8_t>& data, const ArmorOptions& options = {});

}  // namespace mailunwrap::test
