#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "armor/armored_input_stream.h"
#include "armor/armored_output_stream.h"
#include "support/gpg.h"
#include "support/packet_builder.h"
#include "support/test_armor.h"

namespace mailunwrap {
namespace {

using test::Bytes;

std::string armorOf(const Bytes& data) {
    VectorOutputStream out;
    ArmoredOutputStream armor(out);
    // Written in uneven pieces: the line layout must not depend on them.
    for (std::size_t i = 0; i < data.size(); i += 5)
        armor.write(data.data() + i, std::min<std::size_t>(5, data.size() - i));
    armor.close();
    armor.close();  // a second close writes nothing
    return std::string(out.view());
}

std::vector<std::string> linesOf(const std::string& s) {
    std::vector<std::string> lines;
    std::istringstream in(s);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// A signature packet of `size` octets in all (header included).
Bytes signatureOfSize(std::size_t size) {
    Bytes b(size, 0x5a);
    b[0] = 0x88;
    b[1] = static_cast<std::uint8_t>(size - 2);
    return b;
}

TEST(ArmorOutput, LayoutForEveryLastLineLength) {
    for (std::size_t size : {3u, 4u, 5u, 47u, 48u, 49u, 96u, 300u}) {
        Bytes data = signatureOfSize(size);
        std::string armored = armorOf(data);
        auto lines = linesOf(armored);
        ASSERT_GE(lines.size(), 6u);
        EXPECT_EQ(lines[0], "-----BEGIN PGP SIGNATURE-----");
        EXPECT_EQ(lines[1], "Version: BCPG v1.50");
        EXPECT_EQ(lines[2], "");
        std::string base64 = test::base64Encode(data);
        std::string joined;
        std::size_t i = 3;
        for (; i + 2 < lines.size(); ++i) {
            EXPECT_EQ(lines[i].size(), std::min<std::size_t>(64, base64.size() - joined.size())) << size;
            joined += lines[i];
        }
        EXPECT_EQ(joined, base64) << size;
        std::uint32_t crc = test::crc24(data);
        EXPECT_EQ(lines[i],
                  "=" + test::base64Encode({static_cast<std::uint8_t>(crc >> 16), static_cast<std::uint8_t>(crc >> 8),
                                            static_cast<std::uint8_t>(crc)}));
        EXPECT_EQ(lines[i + 1], "-----END PGP SIGNATURE-----");
        EXPECT_EQ(armored.back(), '\n');
        EXPECT_EQ(armored.find('\r'), std::string::npos);
        EXPECT_EQ(armored.find("\n\n="), std::string::npos) << "no empty line before the checksum, size " << size;
    }
}

TEST(ArmorOutput, ArmorTypeFollowsTheFirstPacketTag) {
    struct Case {
        Bytes first;
        const char* type;
    } cases[] = {
        {{0x88, 0x01, 0x00}, "SIGNATURE"},  // old format, tag 2
        {{0xc2, 0x01, 0x00}, "SIGNATURE"},  // new format, tag 2
        {{0x99, 0x00, 0x01, 0x00}, "PUBLIC KEY BLOCK"},
        {{0x95, 0x00, 0x01, 0x00}, "PRIVATE KEY BLOCK"},
        {{0x85, 0x01, 0x00}, "MESSAGE"},
        {{0xa3, 0x00}, "MESSAGE"},
    };
    for (const auto& c : cases) {
        auto lines = linesOf(armorOf(c.first));
        EXPECT_EQ(lines.front(), std::string("-----BEGIN PGP ") + c.type + "-----");
        EXPECT_EQ(lines.back(), std::string("-----END PGP ") + c.type + "-----");
    }
}

TEST(ArmorOutput, RoundTripsThroughOurDecoderAndGpg) {
    MU_REQUIRE_GPG();
    test::Gpg gpg;
    for (std::size_t size : {48u, 200u, 4097u}) {
        Bytes data = test::joinBytes({signatureOfSize(2), test::randomBytes(size - 2)});
        std::string armored = armorOf(data);
        auto dearmored = gpg.dearmor(armored);
        ASSERT_TRUE(dearmored.ok()) << dearmored.err;
        EXPECT_EQ(dearmored.out, test::stringOf(data));

        ArmoredInputStream decoder(std::make_unique<MemoryInputStream>(armored));
        Bytes back(data.size() + 1);
        EXPECT_EQ(readUpTo(decoder, back.data(), back.size()), data.size());
        back.resize(data.size());
        EXPECT_EQ(back, data);
    }
}

}  // namespace
}  // namespace mailunwrap
