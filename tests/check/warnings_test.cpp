// Warnings about how the ring is kept: modes, owners, links, root, and the
// GnuPG 2.1 import that .gpg-v21-migrated prevents.
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "check/check_fixtures.h"
#include "check/warnings.h"

namespace mailunwrap {
namespace {

using namespace test;

// Joins the warnings' kinds with single spaces, so no warnings at all give "" and two give, for
// example, "ring-owner folder-owner".
std::string kinds(const std::vector<check::Warning>& warnings) {
    std::string k;
    for (const auto& w : warnings) k += (k.empty() ? "" : " ") + w.kind;
    return k;
}

// lstat reports the owner of a symbolic link itself rather than of the file it points to.
uid_t ownerOf(const std::string& path) {
    struct stat st;
    ::lstat(path.c_str(), &st);
    return st.st_uid;
}

// Each case builds a fresh tidy home in its own temporary folder, applies its change, then checks
// the kinds of warning reported for the returned path, in order.
TEST(RingWarnings, TableOfHomes) {
    struct Case {
        const char* name;
        // Changes the tidy home at `home`; returns the ring path to check.
        std::function<std::string(const std::string& home)> change;
        // The version reported as installed; std::nullopt stands for no GnuPG at all.
        std::optional<std::string> gpg = "2.2.40";
        std::string expected;  // the warnings' kinds, in order
    };
    // Also serves as the change for the "tidy" case: it leaves the home as it is and only names
    // the ring.
    auto ring = [](const std::string& home) { return home + "/.gnupg/secring.gpg"; };
    // Builds a change that sets the ring's mode and then the .gnupg folder's mode; mode(0644,
    // 0700), for instance, leaves the folder private but lets others read the ring.
    auto mode = [ring](mode_t ringMode, mode_t folderMode) {
        return [=](const std::string& home) {
            ::chmod(ring(home).c_str(), ringMode);
            ::chmod((home + "/.gnupg").c_str(), folderMode);
            return ring(home);
        };
    };
    // A ring (mode 0600) in a new folder of the home with that mode.
    auto ringIn = [](const std::string& folder, mode_t folderMode) {
        // Going by the cases below, a folder open to reading (0755) or sticky and shared (01777)
        // gives no warning, while one anyone may write to (0777) gives folder-mode.
        return [=](const std::string& home) {
            std::filesystem::create_directories(home + "/" + folder);
            ::chmod((home + "/" + folder).c_str(), folderMode);
            writeFile(home + "/" + folder + "/ring.gpg", std::string());
            ::chmod((home + "/" + folder + "/ring.gpg").c_str(), 0600);
            return home + "/" + folder + "/ring.gpg";
        };
    };
    // The "executable by others only" case expects no warning, so only read or write bits for the
    // group or others count against the ring.
    const Case cases[] = {
        {"tidy", ring, "2.2.40", ""},
        {"ring readable by others", mode(0644, 0700), "2.2.40", "ring-mode"},
        {"ring writable by the group", mode(0620, 0700), "2.2.40", "ring-mode"},
        {"ring executable by others only", mode(0601, 0700), "2.2.40", ""},
        {"GnuPG home open to others", mode(0600, 0755), "2.2.40", "folder-mode"},
        {"ring elsewhere in an open folder", ringIn("keys", 0755), "2.2.40", ""},
        {"ring in a folder anyone may write to", ringIn("drop", 0777), "2.2.40", "folder-mode"},
        {"ring in a sticky shared folder", ringIn("tmp", 01777), "2.2.40", ""},
        {"ring a symbolic link",
         [ring](const std::string& home) {
             // The link target is relative, so it resolves inside .gnupg and the ring still
             // reaches the same file through the link.
             std::filesystem::rename(ring(home), home + "/.gnupg/real.gpg");
             std::filesystem::create_symlink("real.gpg", ring(home));
             return ring(home);
         },
         "2.2.40", "ring-symlink"},
        {"GnuPG home a symbolic link",
         [](const std::string& home) {
             // The whole GnuPG folder moves and a link named .gnupg points to it, so the ring path
             // itself is not a link.
             std::filesystem::rename(home + "/.gnupg", home + "/gnupg-real");
             std::filesystem::create_directory_symlink("gnupg-real", home + "/.gnupg");
             return home + "/.gnupg/secring.gpg";
         },
         "2.2.40", "folder-symlink"},
        {"marker missing, GnuPG 2.2",
         [ring](const std::string& home) {
             // The four marker cases differ only in the version: 2.2.40 and 2.1.0 expect
             // gpg-migration, while 1.4.23 and no GnuPG expect nothing.
             std::filesystem::remove(home + "/.gnupg/.gpg-v21-migrated");
             return ring(home);
         },
         "2.2.40", "gpg-migration"},
        {"marker missing, GnuPG 2.1",
         [ring](const std::string& home) {
             std::filesystem::remove(home + "/.gnupg/.gpg-v21-migrated");
             return ring(home);
         },
         "2.1.0", "gpg-migration"},
        {"marker missing, GnuPG 1.4",
         [ring](const std::string& home) {
             std::filesystem::remove(home + "/.gnupg/.gpg-v21-migrated");
             return ring(home);
         },
         "1.4.23", ""},
        {"marker missing, no GnuPG",
         [ring](const std::string& home) {
             std::filesystem::remove(home + "/.gnupg/.gpg-v21-migrated");
             return ring(home);
         },
         std::nullopt, ""},
        {"no ring at all",
         [ring](const std::string& home) {
             // With no ring present, even a missing marker gives no warning.
             std::filesystem::remove(ring(home));
             std::filesystem::remove(home + "/.gnupg/.gpg-v21-migrated");
             return ring(home);
         },
         "2.2.40", ""},
    };
    for (const Case& c : cases) {
        TempDir dir;
        std::string home = tidyHome(dir.path() + "/home", {});
        std::string path = c.change(home);
        // Checked as the owner of the files; when that is root, the root
        // warning comes too and is left aside here.
        std::vector<check::Warning> rest;
        // The check runs as the user who owns the home, so the ownership warnings stay out of the
        // way.
        for (auto& w : check::ringWarnings(path, {ownerOf(home), c.gpg}))
            if (w.kind != "root") rest.push_back(w);
        EXPECT_EQ(kinds(rest), c.expected) << c.name;
        // Every remaining warning must name the folder holding the checked file, the path up to
        // its last '/'; ".../home/keys/ring.gpg" gives ".../home/keys".
        for (const auto& w : rest) EXPECT_NE(w.text.find(path.substr(0, path.rfind('/'))), std::string::npos) << c.name;
    }
}

TEST(RingWarnings, OwnerAndRoot) {
    TempDir dir;
    std::string home = tidyHome(dir.path() + "/home", {});
    std::string ring = home + "/.gnupg/secring.gpg";
    uid_t owner = ownerOf(ring);
    // Never 0, so checking as this user cannot bring in the root warning.
    uid_t other = owner == 0 ? 1 : owner + 1;

    auto asOther = check::ringWarnings(ring, {other, "2.2.40"});
    // The ring's owner warning comes before the folder's.
    EXPECT_EQ(kinds(asOther), "ring-owner folder-owner");
    // The first warning names the real owner's numeric user ID.
    EXPECT_NE(asOther.at(0).text.find("user ID " + std::to_string(owner)), std::string::npos) << asOther.at(0).text;

    auto asRoot = check::ringWarnings(ring, {0, "2.2.40"});
    // The root warning comes first; when the files belong to root, checking as root is checking as
    // their owner, so only that warning remains.
    EXPECT_EQ(kinds(asRoot), owner == 0 ? "root" : "root ring-owner folder-owner");
}

// The marker warning explains the import it prevents and how to stop it.
TEST(RingWarnings, MigrationWarningExplains) {
    TempDir dir;
    std::string home = tidyHome(dir.path() + "/home", {});
    std::filesystem::remove(home + "/.gnupg/.gpg-v21-migrated");
    auto w = check::ringWarnings(home + "/.gnupg/secring.gpg", {ownerOf(home), "2.2.40"});
    ASSERT_FALSE(w.empty());
    // The migration warning is the last kind in the order, as in the table.
    const std::string& text = w.back().text;
    EXPECT_NE(text.find("GnuPG 2.2.40 is installed"), std::string::npos) << text;
    EXPECT_NE(text.find("without a passphrase"), std::string::npos) << text;
    // The text gives the exact command that creates the marker in this home.
    EXPECT_NE(text.find("touch " + home + "/.gnupg/.gpg-v21-migrated"), std::string::npos) << text;
}

// The installed version is read from `gpg --version` on PATH.
TEST(RingWarnings, GpgVersionComesFromPath) {
    TempDir dir;
    // A fake gpg that prints a version line followed by a library line; only the GnuPG version on
    // the first line is expected back.
    writeFile(dir.path() + "/gpg", std::string("#!/bin/sh\necho 'gpg (GnuPG) 2.4.1'\necho 'libgcrypt 1.10.2'\n"));
    ::chmod((dir.path() + "/gpg").c_str(), 0755);
    const char* old = std::getenv("PATH");
    // An unset PATH is put back as an empty one.
    std::string saved = old ? old : "";
    ::setenv("PATH", dir.path().c_str(), 1);
    std::optional<std::string> fake = check::installedGpgVersion();
    ::setenv("PATH", (dir.path() + "/none").c_str(), 1);
    std::optional<std::string> none = check::installedGpgVersion();
    ::setenv("PATH", saved.c_str(), 1);
    EXPECT_EQ(fake, "2.4.1");
    EXPECT_EQ(none, std::nullopt);
}

}  // namespace
}  // namespace mailunwrap
