// What the libraries loaded on first use allocate, keys and schedules
// among it, comes from secret memory, wiped when they free it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>
#include <vector>

#include "crypto/aead.h"
#include "crypto/algorithms.h"
#include "crypto/ecdh.h"
#include "crypto/secure_bytes.h"
#include "support/reference_crypto.h"

namespace mailunwrap {
namespace {

using test::Bytes;

// Blocks of secret memory handed out, and those not given back yet.
long handedOut = 0;
long outstanding = 0;
void countBlock(const void*, std::size_t, bool freed) {
    if (freed) {
        --outstanding;
    } else {
        ++handedOut;
        ++outstanding;
    }
}

// Each use runs in a process of its own (the test program run again), in
// which nothing has used the library before the tool loads it: once to load
// and set it up, then watched. The use takes secret memory, and gives all
// of it back (wiped) when it is done.
TEST(LibraryMemory, LoadedLibrariesAllocateSecretMemory) {
    const std::string style = GTEST_FLAG_GET(death_test_style);
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const struct {
        const char* what;
        long ours;
        std::function<void()> use;
    } uses[] = {
        {"OCB, libgcrypt", 0,
         [] {
             auto cipher = AeadCipher::create(aeadalgo::kOcb, symalgo::kAes256, Bytes(32, 1));
             Bytes chunk(100, 2);
             const std::uint8_t tag[AeadCipher::kTagSize] = {};
             cipher->decrypt(Bytes(15, 3), Bytes(5, 4), chunk.data(), chunk.size(), tag);
         }},
        {"brainpool ECDH, libcrypto", 1,
         [] {
             // A scalar and the curve's base point.
             ecdhSharedSecret(EcdhCurve::kBrainpoolP256r1,
                              test::fromHex("2b7c1bbd9f32d0cbd5d4c4ec5ad3a6b4e3c1a1e2b3c4d5e6f708192a3b4c5d6e"),
                              test::fromHex("048bd2aeb9cb7e57cb2c4b482ffc81b7afb9de27e1e3bd23c23a4453bd9ace3262547ef8"
                                            "35c3dac4fd97f8461a14611dc9c27745132ded8e545c1d54c72f046997"));
         }},
    };
    for (const auto& u : uses) {
        EXPECT_EXIT(
            {
                u.use();
                {
                    secure_memory::BlockWatchForTesting watch(countBlock);
                    u.use();
                }
                ::_exit(handedOut > u.ours && outstanding == 0 ? 0 : 1);
            },
            ::testing::ExitedWithCode(0), "")
            << u.what;
    }
    GTEST_FLAG_SET(death_test_style, style);
}

}  // namespace
}  // namespace mailunwrap
