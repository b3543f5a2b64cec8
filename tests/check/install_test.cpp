// What `cmake --install` puts in place: the checker and the export script
// beside the filter, and their man pages, which render without warnings.
#include <filesystem>

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "check/check_fixtures.h"

namespace mailunwrap {
namespace {

using namespace test;

TEST(Install, ProgramsAndManPages) {
    TempDir prefix;
    ShellOutput install = shellOutput("cmake --install '" MU_BUILD_DIR "' --prefix '" + prefix.path() + "' 2>&1");
    ASSERT_EQ(install.status, 0) << install.out;
    for (const char* program : {"mailunwrap", "mailunwrap-check", "mailunwrap-export-key"})
        EXPECT_EQ(::access((prefix.path() + "/bin/" + program).c_str(), X_OK), 0) << program;

    // The installed script finds the checker beside it, not on PATH: it gets
    // as far as looking for the key.
    TempDir gnupg;
    ShellOutput run = shellOutput("GNUPGHOME='" + gnupg.path() + "' PATH=/usr/bin:/bin '" + prefix.path() +
                                  "/bin/mailunwrap-export-key' nobody@example.org 2>&1");
    shellOutput("gpgconf --homedir '" + gnupg.path() + "' --kill all 2>/dev/null");
    EXPECT_NE(run.out.find("no secret key \"nobody@example.org\""), std::string::npos) << run.out;

    ShellOutput man = shellOutput("command -v man");
    for (const char* page : {"mailunwrap-check.1", "mailunwrap-export-key.1"}) {
        std::string path = prefix.path() + "/share/man/man1/" + page;
        ASSERT_TRUE(std::filesystem::exists(path)) << page;
        if (man.status != 0) continue;
        ShellOutput warnings =
            shellOutput("LC_ALL=C.UTF-8 MANROFFSEQ='' MANWIDTH=80 man --warnings -E UTF-8 -l -Tutf8 -Z '" + path +
                        "' 2>&1 >/dev/null");
        EXPECT_EQ(warnings.out, "") << page;
    }
}

}  // namespace
}  // namespace mailunwrap
