// Replays every input of tests/data/fuzz/<target>/ (the seeds made by
// make-seeds.py there, and every input that fuzzing found) through the same
// entry points the fuzz targets use.
#include <gtest/gtest.h>

#include <filesystem>

#include "fuzz/fuzz_entry.h"
#include "support/files.h"

namespace mailunwrap {
namespace {

void replay(const std::string& target, void (*entry)(const std::uint8_t*, std::size_t)) {
    std::filesystem::path dir = test::dataPath("fuzz/" + target);
    ASSERT_TRUE(std::filesystem::is_directory(dir)) << dir;
    std::size_t replayed = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir)) {
        if (!e.is_regular_file()) continue;
        SCOPED_TRACE(e.path().string());
        auto bytes = test::readFile(e.path().string());
        entry(bytes.data(), bytes.size());
        ++replayed;
    }
    EXPECT_GT(replayed, 0u) << "no input in " << dir;
}

TEST(FuzzRegressions, Decrypt) { replay("decrypt", fuzz::decryptMessage); }
TEST(FuzzRegressions, Armor) { replay("armor", fuzz::readArmoredObjects); }
TEST(FuzzRegressions, Ring) { replay("ring", fuzz::loadAndUnlockRing); }
TEST(FuzzRegressions, DataPacket) { replay("data_packet", fuzz::decryptDataPacket); }
TEST(FuzzRegressions, Rebuild) { replay("rebuild", fuzz::rebuildEntity); }

}  // namespace
}  // namespace mailunwrap
