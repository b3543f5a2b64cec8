#include <gtest/gtest.h>

#include "base/failures.h"
#include "mime/base64_decoder.h"
#include "mime/uu_decoder.h"

namespace mailunwrap {
namespace {

// Octets decoded before malformed input reach the reader first; the failure
// comes with the next read.
TEST(HeldFailure, GoodOctetsComeBeforeTheFailure) {
    Base64DecoderStream b64(std::make_unique<MemoryInputStream>("aGVsbG8hb===\r\n"));
    std::uint8_t buf[64];
    ASSERT_EQ(b64.read(buf, sizeof buf), 6u);
    EXPECT_EQ(std::string(buf, buf + 6), "hello!");
    EXPECT_THROW(b64.read(buf, sizeof buf), TransferDecodingFailure);

    UUDecoderStream uu(std::make_unique<MemoryInputStream>("begin 644 x\n#:&5L\n#:&5L\n"));
    ASSERT_EQ(uu.read(buf, sizeof buf), 6u);
    EXPECT_EQ(std::string(buf, buf + 6), "helhel");
    EXPECT_THROW(uu.read(buf, sizeof buf), TransferDecodingFailure);
}

}  // namespace
}  // namespace mailunwrap
