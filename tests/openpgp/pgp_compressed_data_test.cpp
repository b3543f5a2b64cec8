#include "openpgp/pgp_compressed_data.h"

#include <gtest/gtest.h>

#include "base/failures.h"
#include "openpgp/pgp_object_factory.h"
#include "support/packet_builder.h"

namespace mailunwrap {
namespace {

// The decompressed data takes the packet body over: the object hands it out
// once, and the data stays readable after the object is gone.
TEST(CompressedData, DataStreamTakesTheBodyOver) {
    const test::Bytes inner = test::literalPacket("contents");
    const test::Bytes data = test::compressedPacket(1, inner);
    PGPObjectFactory factory(std::make_unique<MemoryInputStream>(data.data(), data.size()));
    std::unique_ptr<PGPObject> object = factory.nextObject();
    std::unique_ptr<PGPCompressedData> compressed = downcast<PGPCompressedData>(object);
    ASSERT_NE(compressed, nullptr);
    std::unique_ptr<InputStream> contents = compressed->getDataStream();
    EXPECT_THROW(compressed->getDataStream(), NullReferenceFailure);
    compressed.reset();

    test::Bytes got(inner.size() + 1);
    EXPECT_EQ(readUpTo(*contents, got.data(), got.size()), inner.size());
    got.resize(inner.size());
    EXPECT_EQ(got, inner);
}

}  // namespace
}  // namespace mailunwrap
