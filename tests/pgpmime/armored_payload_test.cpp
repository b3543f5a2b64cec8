#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "base/failures.h"
#include "pgpmime/armored_payload.h"
#include "support/files.h"
#include "support/packet_builder.h"
#include "support/test_armor.h"

namespace mailunwrap {
namespace {

using test::Bytes;
using test::framedPacket;
using test::joinBytes;

// "list of N" when accepted, "rejected", or the failure's report.
std::string outcome(const std::string& payload) {
    auto bytes = std::make_shared<const std::vector<std::uint8_t>>(payload.begin(), payload.end());
    try {
        auto result = readArmoredPayload(std::make_unique<SharedBytesInputStream>(bytes));
        if (!result) return "rejected";
        return "list of " + std::to_string(result->list->size());
    } catch (const Failure& f) {
        return f.report();
    }
}

Bytes pkesk(std::uint64_t keyId) {
    Bytes b{3};
    for (int s = 56; s >= 0; s -= 8) b.push_back(static_cast<std::uint8_t>(keyId >> s));
    b.insert(b.end(), {1, 0x00, 0x10, 0xAB, 0xCD});
    return framedPacket(1, b);
}

// Two session-key packets and integrity-protected data; no octet 0x2D
// ("-") anywhere in it.
Bytes sessionKeysAndData() {
    return joinBytes({pkesk(0x1111111111111111ULL), pkesk(0), framedPacket(18, Bytes{1, 0x41, 0x42, 0x43})});
}

std::string armored(const Bytes& data, bool crlf = false) {
    test::ArmorOptions o;
    o.crlf = crlf;
    o.headers = {{"Version", "GnuPG v2"}, {"Comment", "test"}};
    return test::armor(data, o);
}

TEST(ArmoredPayload, FirstOrSecondObjectMustBeTheList) {
    const Bytes keys = sessionKeysAndData();
    const std::string clearSigned = "-----BEGIN PGP SIGNED MESSAGE-----\nHash: SHA256\n\n";
    struct Case {
        const char* name;
        std::string payload;
        std::string outcome;
    } cases[] = {
        {"gpg message", test::readFileString(test::dataPath("objects/three-recipients.asc")), "list of 3"},
        {"LF armor", armored(keys), "list of 2"},
        {"CR LF armor", armored(keys, true), "list of 2"},
        {"text before the armor", "This is an OpenPGP/MIME encrypted message.\r\n\r\n" + armored(keys), "list of 2"},
        {"marker first", armored(joinBytes({test::markerPacket(), keys})), "list of 2"},
        {"marker and literal data first", armored(joinBytes({test::markerPacket(), test::literalPacket("x"), keys})),
         "rejected"},
        {"two markers first", armored(joinBytes({test::markerPacket(), test::markerPacket(), keys})), "rejected"},
        {"session keys inside compressed data", armored(framedPacket(8, joinBytes({Bytes{0}, keys}))), "list of 2"},
        {"signature only", armored(test::signaturePacket({})), "rejected"},
        {"unarmored binary", test::stringOf(keys), "rejected"},
        {"empty", "", "rejected"},
        {"armor without data", armored({}), "rejected"},
        {"clear-signed, capital H", clearSigned + "Hello\n", "mailunwrap::IOFailure: invalid header encountered"},
        {"clear-signed, small h", clearSigned + "hello\n", "mailunwrap::IOFailure: unknown object in stream: 40"},
        {"unknown first object", armored(framedPacket(13, Bytes{'u'})),
         "mailunwrap::IOFailure: unknown object in stream: 13"},
    };
    for (const auto& c : cases) EXPECT_EQ(outcome(c.payload), c.outcome) << c.name;
}

TEST(ArmoredPayload, ChainStaysUsableAfterTheHandOver) {
    test::ArmorOptions wrongSum;
    wrongSum.wrongChecksum = true;
    for (bool bad : {false, true}) {
        std::string text = test::armor(sessionKeysAndData(), bad ? wrongSum : test::ArmorOptions{});
        auto bytes = std::make_shared<const std::vector<std::uint8_t>>(text.begin(), text.end());
        auto result = readArmoredPayload(std::make_unique<SharedBytesInputStream>(bytes));
        ASSERT_NE(result, nullptr);
        InputStream& body = *result->list->get(0).dataPacket().body;
        std::uint8_t abc[3];
        readExactly(body, abc, 3);  // the data itself never reaches the checksum
        EXPECT_EQ(std::string(abc, abc + 3), "ABC");
        EXPECT_EQ(body.readByte(), -1);
        // Reading past the last octet of the armored data checks the checksum.
        if (bad) {
            EXPECT_THROW(result->factory->nextObject(), IOFailure);
        } else {
            EXPECT_EQ(result->factory->nextObject(), nullptr);
        }
    }
}

TEST(ArmoredPayload, HostileDataEndsInRejectionOrReport) {
    std::mt19937 gen(3156);
    const std::string header = "-----BEGIN PGP MESSAGE-----\n\n";
    std::vector<std::string> payloads;
    for (int i = 0; i < 2000; ++i) {
        Bytes data(1 + gen() % 400);
        for (auto& b : data) b = static_cast<std::uint8_t>(gen());
        if (i % 3 == 0) data[0] |= 0x80;
        payloads.push_back(i % 2 ? armored(data) : header + test::stringOf(data));
    }
    // Lengths far past the end of the data, and a partial length of 2^30.
    payloads.push_back(
        armored(joinBytes({pkesk(1), test::packetHeader(18, 0x7fffffff, test::Framing::New5), Bytes{1}})));
    payloads.push_back(armored(joinBytes({pkesk(1), Bytes{0xd2, 0xfe, 1, 2, 3}})));
    payloads.push_back(armored(joinBytes({Bytes{0xc1, 0xfe}, Bytes(100, 3)})));
    for (const auto& p : payloads) {
        std::string o = outcome(p);
        EXPECT_TRUE(o == "rejected" || o.rfind("list of ", 0) == 0 || o.rfind("mailunwrap::", 0) == 0) << o;
    }
}

}  // namespace
}  // namespace mailunwrap
