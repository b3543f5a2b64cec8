#include <gtest/gtest.h>

#include "support/failure_report.h"

#include "base/failures.h"
#include "openpgp/key_ring_reader.h"
#include "openpgp/pgp_object_factory.h"
#include "openpgp/pgp_public_key_ring.h"
#include "openpgp/pgp_secret_key_ring.h"
#include "openpgp/pgp_secret_key_ring_collection.h"
#include "support/key_builder.h"
#include "support/packet_builder.h"

namespace mailunwrap {
namespace {

using test::Bytes;

using test::failureReport;

// A version 4 signature body with no subpackets and one MPI.
Bytes signature(int version = 4, int keyAlgorithm = 1) {
    return test::framedPacket(2, {static_cast<std::uint8_t>(version), 0x13, static_cast<std::uint8_t>(keyAlgorithm), 8,
                                  0, 0, 0, 0, 0xab, 0xcd, 0x00, 0x08, 0x55});
}
const Bytes kTrust = test::framedPacket(12, {0, 0});
const Bytes kPrivate61 = test::framedPacket(61, {1, 2, 3});

struct Keys {
    Bytes a = test::publicKeyBody(4, 1, test::testRsaKey(0).publicMpis(), 1);
    Bytes b = test::publicKeyBody(4, 1, test::testRsaKey(1).publicMpis(), 2);
    Bytes c = test::publicKeyBody(4, 1, test::testRsaKey(2).publicMpis(), 3);
    Bytes secretA = test::framedPacket(5, test::secretKeyBody(a, test::testRsaKey(0).secretMpis(), {}));
    Bytes secretSubB = test::framedPacket(7, test::secretKeyBody(b, test::testRsaKey(1).secretMpis(), {}));
    Bytes stubSubB = test::framedPacket(7, test::stubSecretKeyBody(b));
    Bytes publicSubC = test::framedPacket(14, c);
};

std::vector<std::unique_ptr<PGPObject>> readAll(const Bytes& data) {
    PGPObjectFactory factory(std::make_unique<MemoryInputStream>(data.data(), data.size()));
    std::vector<std::unique_ptr<PGPObject>> out;
    while (auto o = factory.nextObject()) out.push_back(std::move(o));
    return out;
}

TEST(KeyRing, FullTransferableSecretKeyAndLookups) {
    Keys k;
    Bytes userAttribute = test::framedPacket(17, {5, 1, 1, 0, 0});
    Bytes data =
        test::joinBytes({k.secretA, kPrivate61, kTrust, signature(), test::uidPacket("A <a@example.org>"), kTrust,
                         signature(4, 3), userAttribute, signature(4, 105), test::uidPacket("B \xc3\xa9"), k.secretSubB,
                         kPrivate61, kTrust, signature(), k.publicSubC, kTrust, signature(), k.stubSubB, signature()});
    auto objects = readAll(data);
    ASSERT_EQ(objects.size(), 1u);
    auto* ring = dynamic_cast<PGPSecretKeyRing*>(objects[0].get());
    ASSERT_NE(ring, nullptr);
    ASSERT_EQ(ring->getSecretKeys().size(), 3u);
    std::uint64_t a = test::v4KeyId(k.a), b = test::v4KeyId(k.b), c = test::v4KeyId(k.c);
    EXPECT_EQ(ring->primaryKeyId(), a);
    EXPECT_EQ(ring->getSecretKey(a), &ring->getSecretKeys()[0]);
    // Two secret subkeys with one ID: the earlier one is returned.
    EXPECT_EQ(ring->getSecretKey(b), &ring->getSecretKeys()[1]);
    EXPECT_FALSE(ring->getSecretKey(b)->isPrivateKeyEmpty());
    EXPECT_TRUE(ring->getSecretKeys()[2].isPrivateKeyEmpty());
    // The public subkey is kept but never found.
    EXPECT_EQ(ring->getSecretKey(c), nullptr);
    ASSERT_EQ(ring->extraPublicKeys().size(), 1u);
    EXPECT_EQ(ring->extraPublicKeys()[0].getKeyID(), c);
    EXPECT_EQ(ring->getSecretKey(0x1234), nullptr);
    // User IDs in file order, the user attribute left out.
    EXPECT_EQ(ring->userIds(), (std::vector<std::string>{"A <a@example.org>", "B \xc3\xa9"}));
}

TEST(KeyRing, RingEndsBeforeFirstPacketThatCannotContinueIt) {
    Keys k;
    // Two rings back to back, then a user ID after the subkeys of the second.
    Bytes data = test::joinBytes({test::framedPacket(5, test::secretKeyBody(k.c, test::testRsaKey(2).secretMpis(), {})),
                                  k.secretA, k.secretSubB, test::uidPacket("late")});
    PGPObjectFactory factory(std::make_unique<MemoryInputStream>(data.data(), data.size()));
    auto first = factory.nextObject();
    auto second = factory.nextObject();
    ASSERT_NE(dynamic_cast<PGPSecretKeyRing*>(first.get()), nullptr);
    ASSERT_NE(dynamic_cast<PGPSecretKeyRing*>(second.get()), nullptr);
    EXPECT_EQ(static_cast<PGPSecretKeyRing*>(first.get())->getSecretKeys().size(), 1u);
    EXPECT_EQ(static_cast<PGPSecretKeyRing*>(second.get())->getSecretKeys().size(), 2u);
    EXPECT_EQ(failureReport([&] { factory.nextObject(); }), "mailunwrap::IOFailure: unknown object in stream: 13");
}

TEST(KeyRing, SignatureFailuresInsideARingEndTheRead) {
    Keys k;
    EXPECT_EQ(failureReport([&] {
                  readAll(test::joinBytes({k.secretA, test::uidPacket("x"), signature(5)}));
              }),
              "mailunwrap::RuntimeFailure: unsupported version: 5");
    EXPECT_EQ(failureReport([&] {
                  readAll(test::joinBytes({k.secretA, k.secretSubB, signature(4, 18)}));
              }),
              "mailunwrap::IOFailure: unknown signature key algorithm: 18");
}

// Certifications by a friend's EdDSA, Ed25519 or Ed448 key do not stop the
// ring: nothing here verifies them.
TEST(KeyRing, CertificationsFromModernKeysAreRead) {
    Keys k;
    for (int algorithm : {22, 27, 28}) {
        test::SignatureSpec certification;
        certification.sigType = 0x10;
        certification.pkAlgo = algorithm;
        certification.valueLength = 32;
        auto objects = readAll(test::joinBytes({k.secretA, test::uidPacket("A"), signature(4, 1),
                                                test::signaturePacket(certification), k.secretSubB, signature()}));
        ASSERT_EQ(objects.size(), 1u) << algorithm;
        EXPECT_EQ(static_cast<PGPSecretKeyRing*>(objects[0].get())->getSecretKeys().size(), 2u) << algorithm;
    }
}

TEST(KeyRing, PublicKeyRingAndLonePublicSubkey) {
    Keys k;
    auto objects =
        readAll(test::joinBytes({test::framedPacket(6, k.a), test::uidPacket("A"), signature(),
                                 test::framedPacket(14, k.b), signature(), k.publicSubC, kTrust, signature()}));
    ASSERT_EQ(objects.size(), 1u);
    EXPECT_STREQ(objects[0]->typeName(), "PGPPublicKeyRing");
    auto* ring = static_cast<PGPPublicKeyRing*>(objects[0].get());
    ASSERT_EQ(ring->publicKeys().size(), 3u);
    EXPECT_EQ(ring->publicKey().getKeyID(), test::v4KeyId(k.a));

    auto lone = readAll(test::joinBytes({k.publicSubC, signature()}));
    ASSERT_EQ(lone.size(), 1u);
    EXPECT_STREQ(lone[0]->typeName(), "PGPPublicKey");
    EXPECT_EQ(static_cast<PGPPublicKey*>(lone[0].get())->getKeyID(), test::v4KeyId(k.c));
}

TEST(KeyRingCollection, LaterRingReplacesEarlierInPlaceOfFirstAppearance) {
    Keys k;
    auto ring = [](const Bytes& data) {
        BcpgInputStream bcpg(std::make_unique<MemoryInputStream>(data.data(), data.size()));
        std::unique_ptr<PGPObject> object = readSecretKeyRing(bcpg);
        return downcast<PGPSecretKeyRing>(object);
    };
    Bytes secretB = test::framedPacket(5, test::secretKeyBody(k.b, test::testRsaKey(1).secretMpis(), {}));
    PGPSecretKeyRingCollection rings;
    rings.add(ring(k.secretA));
    rings.add(ring(secretB));
    rings.add(ring(test::joinBytes({k.secretA, k.secretSubB})));
    auto all = rings.getKeyRings();
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0]->primaryKeyId(), test::v4KeyId(k.a));
    EXPECT_EQ(all[0]->getSecretKeys().size(), 2u);  // the later ring
    EXPECT_EQ(all[1]->primaryKeyId(), test::v4KeyId(k.b));
    EXPECT_EQ(rings.secretKeyRing(test::v4KeyId(k.b)), all[1]);
}

}  // namespace
}  // namespace mailunwrap
