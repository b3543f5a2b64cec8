// Replays every input that fuzzing found (tests/data/fuzz/<target>/*)
// through the same entry points the fuzz targets use.
#include <gtest/gtest.h>

#include <filesystem>

#include "fuzz/fuzz_entry.h"
#include "support/files.h"

namespace mailunwrap {
namespace {

void replay(const std::string& target, void (*entry)(const std::uint8_t*, std::size_t)) {
    std::filesystem::path dir = test::dataPath("fuzz/" + target);
    if (!std::filesystem::exists(dir)) return;
    for (const auto& e : std::filesystem::directory_iterator(dir)) {
        if (!e.is_regular_file()) continue;
        SCOPED_TRACE(e.path().string());
        auto bytes = test::readFile(e.path().string());
        entry(bytes.data(), bytes.size());
    }
}

TEST(FuzzRegressions, Decrypt) { replay("decrypt", fuzz::decryptMessage); }
TEST(FuzzRegressions, Armor) { replay("armor", fuzz::readArmoredObjects); }
TEST(FuzzRegressions, Ring) { replay("ring", fuzz::loadAndUnlockRing); }
TEST(FuzzRegressions, DataPacket) { replay("data_packet", fuzz::decryptDataPacket); }
TEST(FuzzRegressions, Rebuild) { replay("rebuild", fuzz::rebuildEntity); }

}  // namespace
}  // namespace mailunwrap
