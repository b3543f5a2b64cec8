// The vector and the portable base64 group codecs must agree octet for octet,
// stop at the same group and never write past the room they are given.
#include "base/base64_bulk.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace mailunwrap::base64 {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes randomBytes(std::size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    Bytes b(n);
    for (auto& x : b) x = static_cast<std::uint8_t>(rng());
    return b;
}

// Reference: the RFC's bit layout, one group at a time.
Bytes referenceEncode(const Bytes& in) {
    static const char* a = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    Bytes out;
    auto put = [&](int sextet) { out.push_back(static_cast<std::uint8_t>(a[sextet])); };
    for (std::size_t i = 0; i + 3 <= in.size(); i += 3) {
        put(in[i] >> 2);
        put((in[i] & 3) << 4 | in[i + 1] >> 4);
        put((in[i + 1] & 15) << 2 | in[i + 2] >> 6);
        put(in[i + 2] & 63);
    }
    return out;
}

// The vector path needs AVX2; elsewhere the portable path stands in for it,
// so the comparisons still run without executing instructions the
// processor lacks.
bool useVector(bool vector) { return vector && detail::haveVectorPath(); }

struct Decoded {
    std::size_t consumed;
    Bytes out;
};

// Decodes into a buffer with a canary after `outCap` octets.
Decoded decodeWith(bool vector, const Bytes& in, std::size_t outCap) {
    Bytes out(outCap + 64, 0xA5);
    std::size_t consumed = useVector(vector) ? detail::decodeGroupsVector(in.data(), in.size(), out.data(), outCap)
                                             : detail::decodeGroupsPortable(in.data(), in.size(), out.data(), outCap);
    for (std::size_t i = outCap; i < out.size(); ++i) EXPECT_EQ(out[i], 0xA5) << "written past the room at " << i;
    out.resize(consumed / 4 * 3);
    return {consumed, out};
}

TEST(Base64Bulk, EncodeMatchesTheReferenceForEveryLength) {
    for (std::size_t groups = 0; groups <= 70; ++groups) {
        SCOPED_TRACE(groups);
        Bytes in = randomBytes(groups * 3, static_cast<unsigned>(groups));
        Bytes expected = referenceEncode(in);
        for (bool vector : {false, true}) {
            Bytes out(groups * 4 + 8, 0xA5);
            if (useVector(vector)) detail::encodeGroupsVector(in.data(), groups, out.data());
            else detail::encodeGroupsPortable(in.data(), groups, out.data());
            EXPECT_EQ(Bytes(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(groups * 4)), expected) << vector;
            for (std::size_t i = groups * 4; i < out.size(); ++i) EXPECT_EQ(out[i], 0xA5);
        }
    }
}

TEST(Base64Bulk, DecodeRestoresEncodedData) {
    Bytes in = randomBytes(std::size_t{3} * 4000, 7);
    Bytes text = referenceEncode(in);
    for (bool vector : {false, true}) {
        Decoded d = decodeWith(vector, text, in.size());
        EXPECT_EQ(d.consumed, text.size());
        EXPECT_EQ(d.out, in);
    }
}

// Every octet value at every position of a 96-character run: both codecs
// stop before the group that holds it and decode everything before.
TEST(Base64Bulk, DecodeStopsAtTheFirstGroupWithAnyOtherCharacter) {
    Bytes in = randomBytes(72, 3);
    const Bytes text = referenceEncode(in);
    const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (int c = 0; c < 256; ++c) {
        if (alphabet.find(static_cast<char>(c)) != std::string::npos) continue;
        for (std::size_t at = 0; at < text.size(); ++at) {
            Bytes bad = text;
            bad[at] = static_cast<std::uint8_t>(c);
            Decoded p = decodeWith(false, bad, 200), v = decodeWith(true, bad, 200);
            ASSERT_EQ(p.consumed, at / 4 * 4) << c << " at " << at;
            ASSERT_EQ(v.consumed, p.consumed) << c << " at " << at;
            ASSERT_EQ(v.out, p.out);
            ASSERT_EQ(p.out, Bytes(in.begin(), in.begin() + static_cast<std::ptrdiff_t>(at / 4 * 3)));
        }
    }
}

TEST(Base64Bulk, DecodeKeepsToTheRoomAndTheInputGiven) {
    Bytes in = randomBytes(300, 11);
    const Bytes text = referenceEncode(in);
    for (std::size_t room = 0; room <= 80; ++room) {
        for (std::size_t len : {text.size(), std::size_t{33}, std::size_t{35}, std::size_t{63}, std::size_t{2}}) {
            Bytes cut(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(len));
            Decoded p = decodeWith(false, cut, room), v = decodeWith(true, cut, room);
            std::size_t groups = std::min(len / 4, room / 3);
            EXPECT_EQ(p.consumed, groups * 4) << room << " " << len;
            EXPECT_EQ(v.consumed, p.consumed) << room << " " << len;
            EXPECT_EQ(v.out, p.out);
        }
    }
}

}  // namespace
}  // namespace mailunwrap::base64
