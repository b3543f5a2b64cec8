#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/failures.h"
#include "openpgp/bcpg_input_stream.h"
#include "openpgp/pgp_object_factory.h"
#include "openpgp/pgp_signature_list.h"
#include "support/files.h"
#include "support/packet_builder.h"

namespace mailunwrap {
namespace {

using test::Bytes;

struct RawPacket {
    int tag;
    Bytes whole;  // header and body as written
    Bytes body;
    bool oldFormat;
};

// Splits binary OpenPGP data into its packets (fixed lengths only).
std::vector<RawPacket> splitPackets(const Bytes& data) {
    std::vector<RawPacket> out;
    std::size_t pos = 0;
    while (pos < data.size()) {
        std::size_t start = pos;
        std::uint8_t h = data[pos++];
        RawPacket p{};
        std::size_t len = 0;
        p.oldFormat = !(h & 0x40);
        if (p.oldFormat) {
            p.tag = (h >> 2) & 0x0f;
            int n = 1 << (h & 3);
            for (int i = 0; i < n; ++i) len = len << 8 | data[pos++];
        } else {
            p.tag = h & 0x3f;
            std::size_t l = data[pos++];
            if (l < 192) {
                len = l;
            } else if (l < 224) {
                len = ((l - 192) << 8) + data[pos++] + 192;
            } else {
                for (int i = 0; i < 4; ++i) len = len << 8 | data[pos++];
            }
        }
        p.body.assign(data.begin() + static_cast<std::ptrdiff_t>(pos),
                      data.begin() + static_cast<std::ptrdiff_t>(pos + len));
        pos += len;
        p.whole.assign(data.begin() + static_cast<std::ptrdiff_t>(start),
                       data.begin() + static_cast<std::ptrdiff_t>(pos));
        out.push_back(std::move(p));
    }
    return out;
}

Bytes encoded(const PGPSignature& sig) {
    VectorOutputStream out;
    sig.encode(out);
    return out.bytes();
}

PGPSignature parse(const Bytes& body) {
    MemoryInputStream in(body.data(), body.size());
    return PGPSignature(SignaturePacket::read(in));
}

struct Detached {
    const char* file;
    int keyAlgorithm;
    int hashAlgorithm;
};

TEST(SignatureEncode, GpgSignaturesComeOutByteForByte) {
    const Detached files[] = {
        {"sig-rsa-sha1.sig", 1, 2},    {"sig-rsa-sha256.sig", 1, 8},   {"sig-rsa-sha512.sig", 1, 10},
        {"sig-dsa-sha256.sig", 17, 8}, {"sig-dsa-sha512.sig", 17, 10}, {"sig-body-255.sig", 17, 8},
        {"sig-body-256.sig", 17, 8},   {"sig-ed25519.sig", 22, 8},
    };
    for (const auto& f : files) {
        Bytes data = test::readFile(test::dataPath(std::string("objects/") + f.file));
        PGPObjectFactory factory(std::make_unique<MemoryInputStream>(data.data(), data.size()));
        auto obj = factory.nextObject();
        auto* list = dynamic_cast<PGPSignatureList*>(obj.get());
        ASSERT_NE(list, nullptr) << f.file;
        ASSERT_EQ(list->size(), 1u);
        const PGPSignature& sig = list->get(0);
        EXPECT_EQ(sig.version(), 4) << f.file;
        EXPECT_EQ(sig.keyAlgorithm(), f.keyAlgorithm) << f.file;
        EXPECT_EQ(sig.getHashAlgorithm(), f.hashAlgorithm) << f.file;
        EXPECT_EQ(encoded(sig), data) << f.file;
        EXPECT_EQ(factory.nextObject(), nullptr);
    }
}

TEST(SignatureEncode, BodyLengthFormsAtTheOneOctetLimit) {
    Bytes s255 = encoded(parse(splitPackets(test::readFile(test::dataPath("objects/sig-body-255.sig")))[0].body));
    Bytes s256 = encoded(parse(splitPackets(test::readFile(test::dataPath("objects/sig-body-256.sig")))[0].body));
    ASSERT_EQ(s255.size(), 2u + 255);
    EXPECT_EQ(s255[0], 0x88);
    EXPECT_EQ(s255[1], 0xff);
    ASSERT_EQ(s256.size(), 3u + 256);
    EXPECT_EQ(s256[0], 0x89);
    EXPECT_EQ(s256[1], 0x01);
    EXPECT_EQ(s256[2], 0x00);
}

TEST(SignatureEncode, KeySignaturesOfGpgRoundTrip) {
    int seen = 0;
    for (const auto& p : splitPackets(test::readFile(test::dataPath("objects/public-keys.pgp")))) {
        if (p.tag != 2) continue;
        ++seen;
        Bytes again = encoded(parse(p.body));
        if (p.oldFormat) {
            EXPECT_EQ(again, p.whole);
        } else {
            EXPECT_EQ(Bytes(again.end() - static_cast<std::ptrdiff_t>(p.body.size()), again.end()), p.body);
        }
    }
    EXPECT_GE(seen, 4);
}

TEST(SignatureEncode, OtherVersionsAndAlgorithmsRoundTrip) {
    struct Case {
        int version;
        int pkAlgo;
        std::size_t valueLength;
    } cases[] = {{3, 1, 128}, {3, 17, 20}, {4, 16, 256}, {4, 19, 32}, {4, 20, 100}, {4, 3, 1}, {4, 22, 32}};
    for (const auto& c : cases) {
        test::SignatureSpec spec;
        spec.version = c.version;
        spec.pkAlgo = c.pkAlgo;
        spec.valueLength = c.valueLength;
        Bytes body = splitPackets(test::signaturePacket(spec))[0].body;
        PGPSignature sig = parse(body);
        EXPECT_EQ(sig.version(), c.version);
        EXPECT_EQ(sig.getKeyID(), spec.keyId);
        Bytes again = encoded(sig);
        EXPECT_EQ(Bytes(again.end() - static_cast<std::ptrdiff_t>(body.size()), again.end()), body)
            << "version " << c.version << " algorithm " << c.pkAlgo;
    }

    // Version 2 is written in the version 3 layout with its own version octet.
    test::SignatureSpec v3;
    v3.version = 3;
    Bytes body = splitPackets(test::signaturePacket(v3))[0].body;
    body[0] = 2;
    Bytes again = encoded(parse(body));
    EXPECT_EQ(Bytes(again.end() - static_cast<std::ptrdiff_t>(body.size()), again.end()), body);
}

// Ed25519 (27) and Ed448 (28) carry one fixed-size field, not MPIs; read as
// MPIs, leading zero octets would be lost or the length misread. The
// experimental algorithms carry anything.
TEST(SignatureEncode, FixedFieldAndExperimentalValuesStayRaw) {
    struct Case {
        int algorithm;
        Bytes value;
    } cases[] = {
        {105, {1, 2, 3, 4, 5}},
        {27, test::joinBytes({{0, 0, 0xff}, Bytes(61, 0x11)})},
        {28, test::joinBytes({{0, 1}, Bytes(112, 0x22)})},
    };
    for (const Case& c : cases) {
        Bytes body =
            test::joinBytes({{4, 0x00, static_cast<std::uint8_t>(c.algorithm), 8, 0, 0, 0, 0, 0xAB, 0xCD}, c.value});
        PGPSignature sig = parse(body);
        EXPECT_EQ(sig.keyAlgorithm(), c.algorithm);
        Bytes again = encoded(sig);
        EXPECT_EQ(Bytes(again.begin() + 2, again.end()), body) << c.algorithm;
    }
}

TEST(SignatureEncode, SubpacketsGetTheirShortestLengthForm) {
    // Hashed area: a creation time subpacket and a critical 200-octet
    // notation, both written with the five-octet length form.
    Bytes hashed{0xff, 0, 0, 0, 5, 2, 1, 2, 3, 4};
    Bytes notation(199, 'n');
    Bytes five{0xff, 0, 0, 0, 200, 0x94};
    hashed.insert(hashed.end(), five.begin(), five.end());
    hashed.insert(hashed.end(), notation.begin(), notation.end());
    Bytes body{4, 0x00, 1, 8, static_cast<std::uint8_t>(hashed.size() >> 8), static_cast<std::uint8_t>(hashed.size())};
    body.insert(body.end(), hashed.begin(), hashed.end());
    Bytes tail{0, 0, 0xAB, 0xCD, 0, 1, 1};  // empty unhashed area, fingerprint, MPI 1
    body.insert(body.end(), tail.begin(), tail.end());

    PGPSignature sig = parse(body);
    ASSERT_EQ(sig.packet().hashedSubpackets().size(), 2u);
    EXPECT_TRUE(sig.packet().hashedSubpackets()[1].isCritical());
    EXPECT_EQ(sig.packet().creationTime(), 0x01020304u);

    Bytes expectedHashed{5, 2, 1, 2, 3, 4, 192, 8, 0x94};  // 200 = (192 - 192) * 256 + 8 + 192
    expectedHashed.insert(expectedHashed.end(), notation.begin(), notation.end());
    Bytes expected{4, 0x00, 1, 8, 0, static_cast<std::uint8_t>(expectedHashed.size())};
    expected.insert(expected.end(), expectedHashed.begin(), expectedHashed.end());
    expected.insert(expected.end(), tail.begin(), tail.end());
    Bytes again = encoded(sig);
    EXPECT_EQ(Bytes(again.begin() + 2, again.end()), expected);
}

TEST(SignatureEncode, UnreadableSignaturesFail) {
    test::SignatureSpec good;
    Bytes body = splitPackets(test::signaturePacket(good))[0].body;
    struct Case {
        const char* name;
        Bytes body;
        std::string kind;
        std::string message;
    };
    auto with = [&](std::size_t at, std::uint8_t v) {
        Bytes b = body;
        b[at] = v;
        return b;
    };
    std::vector<Case> cases = {
        {"version 5", with(0, 5), "mailunwrap::RuntimeFailure", "unsupported version: 5"},
        {"version 1", with(0, 1), "mailunwrap::RuntimeFailure", "unsupported version: 1"},
        {"RSA encrypt-only algorithm", with(2, 2), "mailunwrap::IOFailure", "unknown signature key algorithm: 2"},
        {"ECDH algorithm", with(2, 18), "mailunwrap::IOFailure", "unknown signature key algorithm: 18"},
        {"algorithm 111", with(2, 111), "mailunwrap::IOFailure", "unknown signature key algorithm: 111"},
        {"algorithm 29", with(2, 29), "mailunwrap::IOFailure", "unknown signature key algorithm: 29"},
        {"cut inside the MPI", Bytes(body.begin(), body.end() - 10), "mailunwrap::EndOfInputFailure", "<none>"},
        {"cut inside the hashed area", Bytes(body.begin(), body.begin() + 8), "mailunwrap::EndOfInputFailure",
         "<none>"},
        {"empty", Bytes{}, "mailunwrap::EndOfInputFailure", "<none>"},
    };
    for (const auto& c : cases) {
        MemoryInputStream in(c.body.data(), c.body.size());
        try {
            SignaturePacket::read(in);
            ADD_FAILURE() << c.name;
        } catch (const Failure& f) {
            EXPECT_EQ(f.kind(), c.kind) << c.name;
            EXPECT_EQ(f.message().value_or("<none>"), c.message) << c.name;
        }
    }
}

}  // namespace
}  // namespace mailunwrap
