#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "armor/armored_input_stream.h"
#include "base/failures.h"
#include "support/files.h"
#include "support/gpg.h"
#include "support/packet_builder.h"
#include "support/test_armor.h"

namespace mailunwrap {
namespace {

using test::ArmorOptions;
using test::Bytes;

// Decodes everything, asking for `chunk` octets per read.
Bytes decodeAll(const std::string& armored, std::size_t chunk) {
    ArmoredInputStream armor(std::make_unique<MemoryInputStream>(armored));
    Bytes out;
    std::vector<std::uint8_t> buf(chunk);
    for (std::size_t got; (got = armor.read(buf.data(), chunk)) != 0;)
        out.insert(out.end(), buf.data(), buf.data() + got);
    return out;
}

const Bytes& sample() {
    static const Bytes data = test::randomBytes(301);  // not a multiple of 3: the last group is padded
    return data;
}

std::string replaceAll(std::string s, const std::string& from, const std::string& to) {
    for (std::size_t p = 0; (p = s.find(from, p)) != std::string::npos; p += to.size()) s.replace(p, from.size(), to);
    return s;
}

struct Variant {
    const char* name;
    std::string armored;
};

TEST(ArmorInput, ArmorVariantsAllDecodeToTheData) {
    ArmorOptions crlf;
    crlf.crlf = true;
    crlf.headers = {{"Version", "GnuPG v2"}, {"Comment", "a comment"}};
    ArmorOptions bare;
    bare.checksum = false;
    bare.tail = false;
    ArmorOptions noTail;
    noTail.tail = false;
    ArmorOptions wide;
    wide.lineLength = 76;
    ArmorOptions anyType;
    anyType.type = "ARMORED FILE";
    const std::string lf = test::armor(sample());
    const std::vector<Variant> variants = {
        {"LF", lf},
        {"CR LF with headers", test::armor(sample(), crlf)},
        {"CR line ends", replaceAll(lf, "\n", "\r")},
        {"text before the armor", "Some text\r\nwith - dashes - inside lines\n\n" + lf},
        {"no checksum, no tail", test::armor(sample(), bare)},
        {"checksum, no tail", test::armor(sample(), noTail)},
        {"76-character lines", test::armor(sample(), wide)},
        {"any header line text", test::armor(sample(), anyType)},
        {"spaces and tabs inside lines", replaceAll(lf, "AB", "A \tB")},
        {"blank lines between data lines",
         lf.substr(0, lf.find("\n\n") + 2) + replaceAll(lf.substr(lf.find("\n\n") + 2), "\n", "\n\n")},
    };
    for (const auto& v : variants) {
        for (std::size_t chunk : {std::size_t{1}, std::size_t{2}, std::size_t{7}, std::size_t{65536}}) {
            EXPECT_EQ(decodeAll(v.armored, chunk), sample()) << v.name << ", reads of " << chunk;
        }
    }
}

TEST(ArmorInput, NoArmorStartDeliversNothing) {
    Bytes binary = test::joinBytes({Bytes{0x85, 0x01, 0x0c}, test::bytesOf("x-y-z\tnot-armor")});
    for (const std::string& in :
         {std::string(), std::string("plain text - no dash starts a line"), std::string(binary.begin(), binary.end()),
          std::string("-----BEGIN PGP MESSAGE-----")}) {
        EXPECT_TRUE(decodeAll(in, 64).empty()) << in;
    }
}

struct FailureCase {
    const char* name;
    std::string armored;
    std::string kind;
    std::string message;
};

TEST(ArmorInput, MalformedArmorFailsWithItsReport) {
    ArmorOptions wrongSum;
    wrongSum.wrongChecksum = true;
    ArmorOptions noSum;
    noSum.checksum = false;
    ArmorOptions oddLines;
    oddLines.lineLength = 62;  // line ends fall inside groups of four
    const std::string good = test::armor(sample());
    const std::string sumLine = good.substr(good.rfind("\n=") + 1, 5);
    std::string truncated = good.substr(0, good.find("\n\n") + 2 + 10);  // ends in the middle of a group
    std::string high = good;
    high[good.find("\n\n") + 5] = static_cast<char>(0xC3);
    const std::vector<FailureCase> cases = {
        {"checksum mismatch", test::armor(sample(), wrongSum), "mailunwrap::IOFailure",
         "crc check failed in armored message."},
        {"tail without checksum", test::armor(sample(), noSum), "mailunwrap::IOFailure", "crc check not found."},
        {"checksum of one octet", replaceAll(good, sumLine, "=AB=="), "mailunwrap::IOFailure",
         "no crc found in armored message."},
        {"checksum cut short", replaceAll(good, sumLine, "=AB\n"), "mailunwrap::IOFailure",
         "no crc found in armored message."},
        {"input ends inside a group", truncated, "mailunwrap::EndOfInputFailure",
         "unexpected end of file in armored stream."},
        {"byte above 127", high, "mailunwrap::IOFailure", "invalid armor character"},
        {"line end inside a group", test::armor(sample(), oddLines), "mailunwrap::IOFailure",
         "invalid armor character"},
        {"other character inside a group", replaceAll(good, "\n\n", "\n\nAB!C"), "mailunwrap::IOFailure",
         "invalid armor character"},
    };
    for (const auto& c : cases) {
        for (std::size_t chunk : {std::size_t{1}, std::size_t{4096}}) {
            try {
                decodeAll(c.armored, chunk);
                ADD_FAILURE() << c.name << ": no failure";
            } catch (const Failure& f) {
                EXPECT_EQ(f.kind(), c.kind) << c.name;
                EXPECT_EQ(f.message().value_or("<none>"), c.message) << c.name;
            }
        }
    }
}

TEST(ArmorInput, ChecksumIsCheckedOnlyWhenReadingGoesPastTheData) {
    ArmorOptions wrongSum;
    wrongSum.wrongChecksum = true;
    std::string armored = test::armor(sample(), wrongSum);
    ArmoredInputStream armor(std::make_unique<MemoryInputStream>(armored));
    Bytes data(sample().size());
    readExactly(armor, data.data(), data.size());
    EXPECT_EQ(data, sample());
    std::uint8_t b;
    EXPECT_THROW(armor.read(&b, 1), IOFailure);
}

TEST(ArmorInput, ClearSignedTextIsDeliveredAsData) {
    std::string text =
        "-----BEGIN PGP SIGNED MESSAGE-----\r\nHash: SHA256\r\n\r\nHello\r\n-----BEGIN PGP SIGNATURE-----\r\n";
    ArmoredInputStream armor(std::make_unique<MemoryInputStream>(text));
    EXPECT_TRUE(armor.isClearText());
    Bytes out(5);
    readExactly(armor, out.data(), 5);
    EXPECT_EQ(test::stringOf(out), "Hello");
}

TEST(ArmorInput, DecodesWhatGpgArmored) {
    MU_REQUIRE_GPG();
    test::Gpg gpg;
    for (const char* name : {"three-recipients.asc", "no-mdc.asc", "password-and-key.asc"}) {
        std::string armored = test::readFileString(test::dataPath(std::string("objects/") + name));
        auto dearmored = gpg.dearmor(armored);
        ASSERT_TRUE(dearmored.ok()) << dearmored.err;
        EXPECT_EQ(test::stringOf(decodeAll(armored, 1)), dearmored.out) << name;
        EXPECT_EQ(test::stringOf(decodeAll(armored, 8192)), dearmored.out) << name;
    }
}

}  // namespace
}  // namespace mailunwrap
