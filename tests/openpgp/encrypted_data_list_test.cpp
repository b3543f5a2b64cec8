#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "armor/armored_input_stream.h"
#include "base/failures.h"
#include "openpgp/pgp_encrypted_data_list.h"
#include "openpgp/pgp_object_factory.h"
#include "support/failure_report.h"
#include "support/files.h"
#include "support/packet_builder.h"

namespace mailunwrap {
namespace {

using test::Bytes;
using test::framedPacket;
using test::joinBytes;

struct Entry {
    char kind;  // 'k' public-key entry, 'p' password entry
    std::uint64_t keyId;
    int algorithm;
    bool operator==(const Entry&) const = default;
};

std::vector<Entry> entriesOf(const PGPEncryptedDataList& list) {
    std::vector<Entry> out;
    for (auto it = list.getEncryptedDataObjects(); it.hasNext();) {
        PGPEncryptedData& e = it.next();
        if (auto* pk = dynamic_cast<PGPPublicKeyEncryptedData*>(&e))
            out.push_back({'k', pk->getKeyID(), pk->algorithm()});
        else out.push_back({'p', 0, dynamic_cast<PGPPBEEncryptedData&>(e).packet().encAlgorithm()});
    }
    return out;
}

void PrintTo(const Entry& e, std::ostream* os) {
    *os << e.kind << ":" << std::hex << e.keyId << ":" << std::dec << e.algorithm;
}

TEST(EncryptedDataList, GpgMessages) {
    constexpr std::uint64_t kOther = 0x8CCCC4B905B68C6AULL, kRsa = 0xBF603DB1C5735FF7ULL, kElg = 0x792DABE1C8CF295BULL;
    struct Case {
        const char* file;
        std::vector<Entry> entries;
        int dataTag;
    } cases[] = {
        {"three-recipients.asc", {{'k', kOther, 1}, {'k', kRsa, 1}, {'k', kElg, 16}}, 18},
        {"hidden-first.asc", {{'k', 0, 1}, {'k', kRsa, 1}}, 18},
        {"throw-keyids.asc", {{'k', 0, 1}, {'k', 0, 16}}, 18},
        {"password-and-key.asc", {{'k', kRsa, 1}, {'p', 0, 9}}, 18},
        {"no-mdc.asc", {{'k', kRsa, 1}}, 9},
    };
    for (const auto& c : cases) {
        std::string armored = test::readFileString(test::dataPath(std::string("objects/") + c.file));
        PGPObjectFactory factory(std::make_unique<ArmoredInputStream>(std::make_unique<MemoryInputStream>(armored)));
        auto obj = factory.nextObject();
        auto* list = dynamic_cast<PGPEncryptedDataList*>(obj.get());
        ASSERT_NE(list, nullptr) << c.file;
        EXPECT_EQ(entriesOf(*list), c.entries) << c.file;
        EXPECT_EQ(entriesOf(*list), c.entries) << c.file << ": a second walk";
        ASSERT_NE(list->dataPacket(), nullptr);
        EXPECT_EQ(list->dataPacket()->tag, c.dataTag) << c.file;
        if (c.dataTag == 18) {
            EXPECT_EQ(list->dataPacket()->version, 1);
        }
        // The body reads on through the armor to the end, checksum included.
        drain(*list->get(0).dataPacket().body);
        EXPECT_EQ(factory.nextObject(), nullptr);
    }
}

Bytes pkesk(std::uint64_t keyId, int algo, const Bytes& rest) {
    Bytes b{3};
    for (int s = 56; s >= 0; s -= 8) b.push_back(static_cast<std::uint8_t>(keyId >> s));
    b.push_back(static_cast<std::uint8_t>(algo));
    b.insert(b.end(), rest.begin(), rest.end());
    return framedPacket(1, b);
}

const Bytes kOneMpi{0x00, 0x10, 0xAB, 0xCD};
const Bytes kTwoMpis{0x00, 0x08, 0xAB, 0x00, 0x01, 0x01};

// The data packet's tag and what is left of its body.
std::pair<int, std::string> dataOf(const Bytes& data) {
    BcpgInputStream packets(std::make_unique<MemoryInputStream>(data.data(), data.size()));
    PGPEncryptedDataList list(packets);
    if (!list.dataPacket()) return {-1, ""};
    std::string rest;
    for (int c; (c = list.dataPacket()->body->readByte()) >= 0;) rest += static_cast<char>(c);
    return {list.dataPacket()->tag, rest};
}

TEST(EncryptedDataList, DataPacketKindsAndTheirBodies) {
    Bytes head = pkesk(0x0102030405060708ULL, 1, kOneMpi);
    struct Case {
        const char* name;
        Bytes data;
        int tag;
        std::string body;
    } cases[] = {
        {"integrity protected", framedPacket(18, test::bytesOf("\x01xyz")), 18, "xyz"},
        {"plain encrypted", framedPacket(9, test::bytesOf("xyz")), 9, "xyz"},
        {"reserved tag", framedPacket(0, test::bytesOf("xyz")), 0, "xyz"},
        {"compressed", framedPacket(8, test::bytesOf("\x01xyz")), 8, "xyz"},
        {"literal", framedPacket(11, test::bytesOf(std::string("b\x02nm\0\0\0\0xyz", 11))), 11, "xyz"},
        {"partial lengths", joinBytes({Bytes{0xd2, 0xe1, 1, 'x'}, Bytes{2, 'y', 'z'}}), 18, "xyz"},
        {"nothing after the entries", {}, -1, ""},
    };
    for (const auto& c : cases) {
        auto [tag, body] = dataOf(joinBytes({head, c.data}));
        EXPECT_EQ(tag, c.tag) << c.name;
        EXPECT_EQ(body, c.body) << c.name;
    }
}

TEST(EncryptedDataList, EntryAlgorithms) {
    struct Case {
        int algorithm;
        Bytes rest;
        std::size_t mpis;
    } cases[] = {{1, kOneMpi, 1}, {2, kOneMpi, 1}, {16, kTwoMpis, 2}, {20, kTwoMpis, 2}, {18, {1, 2, 3, 4, 5}, 0}};
    for (const auto& c : cases) {
        Bytes data = joinBytes({pkesk(0x8000000000000001ULL, c.algorithm, c.rest), framedPacket(9, {})});
        BcpgInputStream packets(std::make_unique<MemoryInputStream>(data.data(), data.size()));
        PGPEncryptedDataList list(packets);
        auto& entry = dynamic_cast<PGPPublicKeyEncryptedData&>(list.get(0));
        EXPECT_EQ(entry.getKeyID(), 0x8000000000000001ULL);
        EXPECT_EQ(entry.algorithm(), c.algorithm);
        EXPECT_EQ(entry.packet().encSessionKey().size(), c.mpis) << c.algorithm;
        if (c.algorithm == 18) {
            EXPECT_EQ(entry.packet().rawSessionKey(), c.rest);
        }
        EXPECT_EQ(list.dataPacket()->tag, 9) << "the entry's body was read to its end";
    }
}

TEST(EncryptedDataList, Failures) {
    Bytes head = pkesk(1, 1, kOneMpi);
    struct Case {
        const char* name;
        Bytes data;
        std::string report;
    } cases[] = {
        {"algorithm 3", pkesk(1, 3, kOneMpi), "mailunwrap::IOFailure: unknown PGP public key algorithm encountered"},
        {"algorithm 17", pkesk(1, 17, kTwoMpis), "mailunwrap::IOFailure: unknown PGP public key algorithm encountered"},
        {"entry cut short", framedPacket(1, Bytes{3, 0, 0, 0}), "mailunwrap::EndOfInputFailure"},
        {"MPI cut short", pkesk(1, 1, Bytes{0x08, 0x00, 1, 2}), "mailunwrap::EndOfInputFailure"},
        {"signature after the entries", joinBytes({head, test::signaturePacket({})}),
         "mailunwrap::TypeMismatchFailure: packet of tag 2 carries no encrypted data"},
        {"marker after the entries", joinBytes({head, test::markerPacket()}),
         "mailunwrap::TypeMismatchFailure: packet of tag 10 carries no encrypted data"},
        {"unknown packet after the entries", joinBytes({head, Bytes{0xd0, 0x00}}),
         "mailunwrap::IOFailure: unknown packet type encountered: 16"},
        {"not a packet after the entries", joinBytes({head, Bytes{0x12}}),
         "mailunwrap::IOFailure: invalid header encountered"},
    };
    for (const auto& c : cases) {
        BcpgInputStream packets(std::make_unique<MemoryInputStream>(c.data.data(), c.data.size()));
        EXPECT_EQ(test::failureReport([&] { PGPEncryptedDataList list(packets); }), c.report) << c.name;
    }
}

TEST(EncryptedDataList, MissingDataPacketIsANullReferenceWhenUsed) {
    Bytes data = pkesk(1, 1, kOneMpi);
    BcpgInputStream packets(std::make_unique<MemoryInputStream>(data.data(), data.size()));
    PGPEncryptedDataList list(packets);
    EXPECT_EQ(list.dataPacket(), nullptr);
    EXPECT_FALSE(list.get(0).hasDataPacket());
    EXPECT_THROW(list.get(0).dataPacket(), NullReferenceFailure);
}

}  // namespace
}  // namespace mailunwrap
