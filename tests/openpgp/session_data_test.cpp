#include <gtest/gtest.h>

#include <set>
#include <span>
#include <string>
#include <vector>

#include "base/failures.h"
#include "openpgp/session_data.h"

namespace mailunwrap {
namespace {

using Bytes = std::vector<std::uint8_t>;

// The decoder as it was before it ran in constant time (a branch and an
// early exit on the block's octets): the reference for the outcome. Gives
// the message, or the reason when the block does not decode.
std::string referenceDecode(std::span<const std::uint8_t> m, std::size_t k, Bytes& message) {
    std::size_t lead = 0;
    while (lead < m.size() && m[lead] == 0) ++lead;
    const std::span<const std::uint8_t> block = m.subspan(lead);
    const std::size_t expected = k > 0 ? k - 1 : 0;
    if (block.empty() || block.size() + 10 < expected) return "block truncated";
    if (block[0] != 0x02) return "unknown block type";
    if (block.size() != expected) return "block incorrect size";
    std::size_t start = 1;
    while (start < block.size() && block[start] != 0) ++start;
    ++start;
    if (start > block.size() || start < 10) return "no data in block";
    message.assign(block.begin() + static_cast<std::ptrdiff_t>(start), block.end());
    return "";
}

std::string decode(const Bytes& m, std::size_t k, Bytes& message) {
    try {
        SecureBytes got = decodeSessionData(SecureBytes(m.begin(), m.end()), k);
        message.assign(got.begin(), got.end());
        return "";
    } catch (const OpenPgpFailure& f) {
        const std::string prefix = "exception encrypting session info: ";
        const std::string text = f.message().value_or("");
        return text.starts_with(prefix) ? text.substr(prefix.size()) : "unexpected: " + text;
    }
}

// `zeros` zero octets, the type octet, `length` - 1 further octets of
// non-zero padding with a zero separator at `separator` (counted from the
// type octet; none when it falls outside) and message octets after it
// (zeros among them, which must come out as they are).
Bytes block(std::size_t zeros, std::uint8_t type, std::size_t length, std::size_t separator) {
    Bytes b(zeros, 0x00);
    if (length == 0) return b;
    b.push_back(type);
    for (std::size_t i = 1; i < length; ++i) {
        if (i == separator) b.push_back(0x00);
        else if (i > separator) b.push_back(static_cast<std::uint8_t>(i % 7 == 0 ? 0 : i * 29));
        else b.push_back(static_cast<std::uint8_t>(1 + (i * 37) % 255));
    }
    return b;
}

// Every separator position of valid and short-padded blocks, around every
// limit of the length checks, with and without the leading zero octet, and
// each type octet: the outcome and the message are the old decoder's.
TEST(SessionData, MatchesTheBranchingDecoder) {
    std::set<std::string> outcomes;
    const std::size_t moduli[] = {1, 2, 11, 12, 13, 64, 129, 384};
    const std::size_t leadingZeros[] = {0, 1, 2, 7};
    const std::uint8_t types[] = {0x02, 0x01, 0x00, 0x82};
    for (std::size_t k : moduli) {
        std::vector<std::size_t> lengths = {0, 1, k - 1, k, k + 1, k + 5};
        if (k >= 12) lengths.insert(lengths.end(), {k - 12, k - 11, k - 10, k - 2});
        for (std::size_t length : lengths) {
            for (std::size_t zeros : leadingZeros) {
                for (std::uint8_t type : types) {
                    for (std::size_t separator = 0; separator <= length; ++separator) {
                        const Bytes m = block(zeros, type, length, separator);
                        SCOPED_TRACE("k " + std::to_string(k) + ", length " + std::to_string(length) + ", zeros " +
                                     std::to_string(zeros) + ", type " + std::to_string(type) + ", separator " +
                                     std::to_string(separator));
                        Bytes expected, got;
                        const std::string want = referenceDecode(m, k, expected);
                        ASSERT_EQ(decode(m, k, got), want);
                        ASSERT_EQ(got, expected);
                        outcomes.insert(want);
                    }
                }
            }
        }
    }
    // The table reaches every outcome: the message and each reason.
    EXPECT_EQ(outcomes, (std::set<std::string>{"", "block truncated", "unknown block type", "block incorrect size",
                                               "no data in block"}));
}

// An all-zero value and the empty value, and a block whose padding holds
// every non-zero octet value.
TEST(SessionData, EdgeValues) {
    Bytes full = {0x02};
    for (int v = 1; v < 256; ++v) full.push_back(static_cast<std::uint8_t>(v));
    full.push_back(0x00);
    full.insert(full.end(), {7, 0, 0, 9});
    const std::size_t k = full.size() + 1;
    struct Case {
        const char* name;
        Bytes m;
        std::size_t k;
    } cases[] = {
        {"empty", {}, 384},
        {"all zero", Bytes(384, 0x00), 384},
        {"k 0", {0x02, 0x01}, 0},
        {"every padding value", full, k},
        {"every padding value, leading zero",
         [&] {
             Bytes b = {0x00};
             b.insert(b.end(), full.begin(), full.end());
             return b;
         }(),
         k},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes expected, got;
        const std::string want = referenceDecode(c.m, c.k, expected);
        EXPECT_EQ(decode(c.m, c.k, got), want);
        EXPECT_EQ(got, expected);
    }
    Bytes got;
    EXPECT_EQ(decode(full, k, got), "");
    EXPECT_EQ(got, (Bytes{7, 0, 0, 9}));
}

}  // namespace
}  // namespace mailunwrap
