#include "openpgp/new_format_length.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

namespace mailunwrap {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Decodes the length at the start of `octets`; the count of octets it took
// goes to `used`.
NewFormatLength decode(const Bytes& octets, PartialLengths partials, std::size_t& used) {
    used = 1;
    return decodeNewFormatLength(octets.at(0), partials, [&] { return octets.at(used++); });
}

TEST(NewFormatLength, EveryFormReadsAndTheShortestIsWritten) {
    struct Case {
        Bytes octets;
        std::uint64_t length;
    } cases[] = {
        {{0}, 0},
        {{191}, 191},
        {{192, 0}, 192},
        {{223, 255}, 8383},
        {{255, 0, 0, 0x20, 0xC0}, 8384},
        {{255, 0xFF, 0xFF, 0xFF, 0xFF}, 0xFFFFFFFF},
    };
    for (const auto& c : cases) {
        for (PartialLengths partials : {PartialLengths::Allowed, PartialLengths::None}) {
            std::size_t used = 0;
            const NewFormatLength l = decode(c.octets, partials, used);
            EXPECT_EQ(l.length, c.length);
            EXPECT_FALSE(l.partial) << c.length;
            EXPECT_EQ(used, c.octets.size()) << c.length;
        }
        VectorOutputStream out;
        writeNewFormatLength(out, c.length);
        EXPECT_EQ(out.bytes(), c.octets) << c.length;
    }
}

TEST(NewFormatLength, OctetsFrom224To254ArePartialForPacketsAndTwoOctetsForSubpackets) {
    std::size_t used = 0;
    NewFormatLength l = decode({224, 7}, PartialLengths::Allowed, used);
    EXPECT_TRUE(l.partial);
    EXPECT_EQ(l.length, 1u);
    EXPECT_EQ(used, 1u);
    l = decode({254, 7}, PartialLengths::Allowed, used);
    EXPECT_TRUE(l.partial);
    EXPECT_EQ(l.length, std::uint64_t{1} << 30);

    l = decode({224, 7}, PartialLengths::None, used);
    EXPECT_FALSE(l.partial);
    EXPECT_EQ(l.length, (32u << 8) + 7 + 192);
    EXPECT_EQ(used, 2u);
    l = decode({254, 255}, PartialLengths::None, used);
    EXPECT_EQ(l.length, (62u << 8) + 255 + 192);
}

TEST(NewFormatLength, DataEndingInsideTheLengthRaisesWhatTheReaderRaises) {
    std::size_t used = 0;
    EXPECT_THROW(decode({192}, PartialLengths::Allowed, used), std::out_of_range);
    EXPECT_THROW(decode({255, 0, 0, 0}, PartialLengths::None, used), std::out_of_range);
}

}  // namespace
}  // namespace mailunwrap
