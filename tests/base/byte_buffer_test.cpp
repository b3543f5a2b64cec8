#include "base/byte_buffer.h"
#include "base/copy.h"

#include <gtest/gtest.h>

#include <cstring>

namespace mailunwrap {
namespace {

TEST(ByteBuffer, GrowsAndKeepsEveryByteInOrder) {
    ByteBuffer b;
    std::vector<std::uint8_t> expect;
    for (int i = 0; i < 5000; ++i) {
        std::vector<std::uint8_t> chunk(static_cast<std::size_t>(i % 97), static_cast<std::uint8_t>(i));
        b.write(chunk.data(), chunk.size());
        expect.insert(expect.end(), chunk.begin(), chunk.end());
    }
    ASSERT_EQ(b.size(), expect.size());
    EXPECT_EQ(std::memcmp(b.data(), expect.data(), expect.size()), 0);
    std::size_t n = b.size();
    auto owner = b.release();
    EXPECT_EQ(std::memcmp(owner.get(), expect.data(), n), 0);
    EXPECT_EQ(b.size(), 0u);
}

TEST(Copy, CopiesWholeStreamAndReusesBuffer) {
    for (std::size_t size : {0u, 1u, 65536u, 65537u, 200000u}) {
        std::vector<std::uint8_t> src(size);
        for (std::size_t i = 0; i < size; ++i) src[i] = static_cast<std::uint8_t>(i * 31);
        MemoryInputStream in(src.data(), src.size());
        VectorOutputStream out;
        auto buf = copy(in, out, {});
        EXPECT_EQ(buf.size(), kCopyBufferSize);
        EXPECT_EQ(out.bytes(), src) << size;
        const std::uint8_t* before = buf.data();
        MemoryInputStream again(src.data(), src.size());
        buf = copy(again, out, std::move(buf));
        EXPECT_EQ(buf.data(), before);
    }
}

}  // namespace
}  // namespace mailunwrap
