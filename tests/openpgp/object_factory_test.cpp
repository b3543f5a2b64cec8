#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "base/failures.h"
#include "openpgp/pgp_compressed_data.h"
#include "openpgp/pgp_encrypted_data_list.h"
#include "openpgp/pgp_experimental.h"
#include "openpgp/pgp_literal_data.h"
#include "openpgp/pgp_object_factory.h"
#include "openpgp/pgp_one_pass_signature_list.h"
#include "openpgp/pgp_signature_list.h"
#include "support/files.h"
#include "support/packet_builder.h"

namespace mailunwrap {
namespace {

using test::Bytes;
using test::framedPacket;
using test::joinBytes;

// The type names of all objects in `data`, "/"-separated.
std::string objectNames(const Bytes& data) {
    PGPObjectFactory factory(std::make_unique<MemoryInputStream>(data.data(), data.size()));
    std::string names;
    while (auto obj = factory.nextObject()) names += std::string(names.empty() ? "" : "/") + obj->typeName();
    return names;
}

std::string failureOf(const Bytes& data) {
    try {
        objectNames(data);
        return "none";
    } catch (const Failure& f) {
        return f.report();
    }
}

Bytes pkesk(std::uint64_t keyId, int algo = 1) {
    Bytes b{3};
    for (int s = 56; s >= 0; s -= 8) b.push_back(static_cast<std::uint8_t>(keyId >> s));
    b.push_back(static_cast<std::uint8_t>(algo));
    b.insert(b.end(), {0x00, 0x09, 0x01, 0x23});  // one 9-bit MPI
    if (algo == 16) b.insert(b.end(), {0x00, 0x01, 0x01});
    return framedPacket(1, b);
}

Bytes skesk() { return framedPacket(3, Bytes{4, 9, 3, 2, 1, 2, 3, 4, 5, 6, 7, 8, 0x60}); }
Bytes sig() { return test::signaturePacket({}); }
Bytes ops() { return test::onePassSignaturePacket(0, 8, 1, 0x1122334455667788ULL); }

TEST(ObjectFactory, ObjectKindsByTag) {
    struct Case {
        const char* name;
        Bytes data;
        std::string objects;
    } cases[] = {
        {"empty", {}, ""},
        {"marker", test::markerPacket(), "PGPMarker"},
        {"signature run", joinBytes({sig(), sig(), sig(), test::markerPacket()}), "PGPSignatureList/PGPMarker"},
        {"one-pass run", joinBytes({ops(), ops(), test::markerPacket()}), "PGPOnePassSignatureList/PGPMarker"},
        {"session keys, data", joinBytes({pkesk(1), skesk(), pkesk(2), framedPacket(18, Bytes{1})}),
         "PGPEncryptedDataList"},
        {"password entry first", joinBytes({skesk(), framedPacket(9, Bytes{})}), "PGPEncryptedDataList"},
        {"experimental", framedPacket(61, Bytes{}), "ExperimentalPacket"},
        {"literal", test::literalPacket(std::string()), "PGPLiteralData"},
        {"compressed", framedPacket(8, Bytes{0}), "PGPCompressedData"},
        {"gpg public keys", test::readFile(test::dataPath("objects/public-keys.pgp")),
         "PGPPublicKeyRing/PGPPublicKeyRing"},
    };
    for (const auto& c : cases) EXPECT_EQ(objectNames(c.data), c.objects) << c.name;
}

TEST(ObjectFactory, ContentsOfLiteralAndCompressedDataAreReadNext) {
    // Whatever follows is read from the start of their unread contents.
    Bytes inner = test::markerPacket();
    EXPECT_EQ(objectNames(framedPacket(11, joinBytes({Bytes{'b', 0, 0, 0, 0, 0}, inner}))), "PGPLiteralData/PGPMarker");
    EXPECT_EQ(objectNames(framedPacket(8, joinBytes({Bytes{0}, inner}))), "PGPCompressedData/PGPMarker");

    Bytes data = joinBytes({test::literalPacket(test::bytesOf("body"), 't', "name.txt", 0x5e0be100), sig()});
    PGPObjectFactory factory(std::make_unique<MemoryInputStream>(data.data(), data.size()));
    auto obj = factory.nextObject();
    auto* lit = dynamic_cast<PGPLiteralData*>(obj.get());
    ASSERT_NE(lit, nullptr);
    EXPECT_EQ(lit->format(), 't');
    EXPECT_EQ(lit->fileName(), "name.txt");
    EXPECT_EQ(lit->modificationTime(), 0x5e0be100u);
    std::uint8_t body[16];
    EXPECT_EQ(readUpTo(lit->getInputStream(), body, sizeof body), 4u);
    EXPECT_EQ(std::string(body, body + 4), "body");
    EXPECT_EQ(std::string(factory.nextObject()->typeName()), "PGPSignatureList");

    Bytes compressed = framedPacket(8, Bytes{3, 'B', 'Z'});
    PGPObjectFactory cfactory(std::make_unique<MemoryInputStream>(compressed.data(), compressed.size()));
    auto cobj = cfactory.nextObject();
    EXPECT_EQ(dynamic_cast<PGPCompressedData&>(*cobj).algorithm(), 3);
}

TEST(ObjectFactory, FailuresAndTheirReports) {
    test::SignatureSpec v5;
    v5.version = 5;
    struct Case {
        const char* name;
        Bytes data;
        std::string report;
    } cases[] = {
        {"secret subkey", framedPacket(7, Bytes{1}), "mailunwrap::IOFailure: unknown object in stream: 7"},
        {"encrypted data alone", framedPacket(9, Bytes{1}), "mailunwrap::IOFailure: unknown object in stream: 9"},
        {"user ID", framedPacket(13, Bytes{'a'}), "mailunwrap::IOFailure: unknown object in stream: 13"},
        {"reserved tag", framedPacket(0, Bytes{1}), "mailunwrap::IOFailure: unknown object in stream: 0"},
        {"tag 15", Bytes{0xcf, 0x00}, "mailunwrap::IOFailure: unknown object in stream: 15"},
        {"ASCII 'h'", test::bytesOf("hello"), "mailunwrap::IOFailure: unknown object in stream: 40"},
        {"ASCII 'H'", test::bytesOf("Hello"), "mailunwrap::IOFailure: invalid header encountered"},
        {"signature version 5 after a good one", joinBytes({sig(), test::signaturePacket(v5)}),
         "mailunwrap::RuntimeFailure: unsupported version: 5"},
        {"one-pass packet cut short", framedPacket(4, Bytes{3, 0, 8}), "mailunwrap::EndOfInputFailure"},
        {"marker cut short", framedPacket(10, Bytes{'P'}), "mailunwrap::EndOfInputFailure"},
        {"literal without name length", framedPacket(11, Bytes{'b'}),
         "mailunwrap::EndOfInputFailure: literal data packet ends before its file name"},
        {"body longer than the data", joinBytes({test::packetHeader(2, 5000), Bytes(100, 4)}),
         "mailunwrap::EndOfInputFailure: premature end of stream in PartialInputStream"},
        {"partial length of 2^30", joinBytes({Bytes{0xc2, 0xfe}, Bytes(1000, 4)}),
         "mailunwrap::EndOfInputFailure: premature end of stream in PartialInputStream"},
    };
    for (const auto& c : cases) EXPECT_EQ(failureOf(c.data), c.report) << c.name;
}

TEST(ObjectFactory, LiteralFieldsCutShortAreTakenAsFarAsTheyGo) {
    EXPECT_EQ(objectNames(framedPacket(11, Bytes{'b', 10, 'a', 'b'})), "PGPLiteralData");
}

TEST(ObjectFactory, LongRunsStayInOneObject) {
    Bytes one = sig();
    Bytes data;
    for (int i = 0; i < 20000; ++i) data.insert(data.end(), one.begin(), one.end());
    PGPObjectFactory factory(std::make_unique<MemoryInputStream>(data.data(), data.size()));
    auto obj = factory.nextObject();
    EXPECT_EQ(dynamic_cast<PGPSignatureList&>(*obj).size(), 20000u);
    EXPECT_EQ(factory.nextObject(), nullptr);
}

TEST(ObjectFactory, RandomDataEndsInObjectsOrAReport) {
    std::mt19937 gen(4880);
    for (int round = 0; round < 3000; ++round) {
        Bytes data(1 + gen() % 300);
        for (auto& b : data) b = static_cast<std::uint8_t>(gen());
        if (round % 2) data[0] = static_cast<std::uint8_t>(0x80 | data[0]);  // a packet header more often
        try {
            PGPObjectFactory factory(std::make_unique<MemoryInputStream>(data.data(), data.size()));
            for (int i = 0; i < 100 && factory.nextObject(); ++i) {}
        } catch (const Failure&) {}
    }
}

}  // namespace
}  // namespace mailunwrap
