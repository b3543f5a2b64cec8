// mailunwrap-export-key with the real gpg: a user's GnuPG home whose agent
// asks for passphrases through a scripted pinentry (the throw-away home
// takes the same pinentry from the user's gpg-agent.conf), so that the
// script runs exactly as it does for a person at a terminal.
#include <filesystem>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "check/check_fixtures.h"
#include "support/gpg.h"
#include "support/run_tool.h"

namespace mailunwrap {
namespace {

using namespace test;

// Answers GETPIN with the passphrase in $0.pass, or with nothing when the
// agent asks for a new passphrase; confirms whatever it is asked. Every
// request goes to $0.log.
const char* const kPinentry = R"(#!/bin/sh
desc=
echo "OK Pleased to meet you"
while IFS= read -r line; do
    echo "$line" >>"$0.log"
    case $line in
        SETDESC*) desc=$line; echo OK ;;
        SETREPEAT*) echo "ERR 83886179 not supported" ;;
        GETPIN*)
            case $desc in
                *"new passphrase"*|*re-enter*) ;;
                *) pass=$(cat "$0.pass"); [ -n "$pass" ] && echo "D $pass" ;;
            esac
            echo OK ;;
        BYE*) echo "OK closing connection"; exit 0 ;;
        *) echo OK ;;
    esac
done
)";

mode_t modeOf(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

struct Result {
    int status = -1;
    std::string output;  // standard output and error together
};

class ExportKey : public ::testing::Test {
protected:
    void SetUp() override {
        if (!Gpg::available()) GTEST_SKIP() << "gpg is not installed";
        std::filesystem::create_directories(user);
        ::chmod(user.c_str(), 0700);
        std::filesystem::create_directories(home);
        std::filesystem::create_directories(tmp);
        writeFile(pinentry, std::string(kPinentry));
        ::chmod(pinentry.c_str(), 0755);
        writeFile(pinentry + ".pass", std::string("secret"));
        writeFile(user + "/gpg-agent.conf", "pinentry-program " + pinentry + "\n");
    }
    void TearDown() override { shellOutput("gpgconf --homedir " + shellQuote(user) + " --kill all 2>/dev/null"); }

    void import(const std::string& fixture) {
        ShellOutput r = shellOutput("gpg --homedir " + shellQuote(user) + " --batch --quiet --import " +
                                    shellQuote(dataPath(fixture)) + " 2>&1");
        ASSERT_EQ(r.status, 0) << r.out;
    }

    // The script as a user runs it, with a careless umask of 000, without a
    // controlling terminal.
    Result exportKey(const std::string& args) {
        std::string checkDir = std::filesystem::path(MU_CHECK_BINARY_PATH).parent_path().string();
        ShellOutput r =
            shellOutput("umask 000; HOME=" + shellQuote(home) + " GNUPGHOME=" + shellQuote(user) +
                        " TMPDIR=" + shellQuote(tmp) + " PATH=" + shellQuote(checkDir) +
                        ":\"$PATH\" timeout 300 setsid -w " MU_SOURCE_DIR "/contrib/mailunwrap-export-key " + args +
                        " </dev/null 2>&1");
        return {WIFEXITED(r.status) ? WEXITSTATUS(r.status) : -1, r.out};
    }

    // gpg in the user's own home.
    ShellOutput userGpg(const std::string& args) {
        return shellOutput("gpg --homedir " + shellQuote(user) +
                           " --batch --quiet --pinentry-mode loopback --passphrase '' " + args + " 2>&1");
    }

    // Protection of each secret key in the user's own agent ("P" or "C").
    std::string userProtection() {
        return shellOutput("gpg-connect-agent --homedir " + shellQuote(user) +
                           " 'KEYINFO --list' /bye | awk '$2 == \"KEYINFO\" {printf \"%s\", $8}'")
            .out;
    }

    bool tmpIsEmpty() { return std::filesystem::is_empty(tmp); }

    TempDir dir;
    std::string user = dir.path() + "/u";
    std::string home = dir.path() + "/home";
    std::string tmp = dir.path() + "/tmp";
    std::string pinentry = dir.path() + "/pinentry";
    std::string ring = home + "/.gnupg/secring.gpg";
};

// A key under a passphrase: asked through the pinentry, taken off in the
// throw-away home only, and the filter then decrypts mail to it.
TEST_F(ExportKey, KeyWithPassphraseEndsUpUsable) {
    import("gpg/protected.sec");
    Result r = exportKey("protected@example.org");
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("key E6ABE9DCA5A8F550 subkey of 44B41FAAC9FC9A69: RSA 2048; \"Protected Test "
                            "<protected@example.org>\"; no passphrase; usable\n"),
              std::string::npos)
        << r.output;
    EXPECT_EQ(r.output.find("secret\n"), std::string::npos) << "the passphrase was echoed";
    EXPECT_EQ(modeOf(ring), 0600u);
    EXPECT_EQ(modeOf(home + "/.gnupg"), 0700u);
    EXPECT_TRUE(std::filesystem::exists(home + "/.gnupg/.gpg-v21-migrated"));
    EXPECT_TRUE(tmpIsEmpty()) << "the throw-away home was left behind";
    // The user's own keys keep their passphrase.
    EXPECT_EQ(userProtection(), "PP");
    // Asked for: to export, to unlock in the throw-away home, for the new one.
    std::string log = readFileString(pinentry + ".log");
    EXPECT_NE(log.find("to export the OpenPGP secret"), std::string::npos) << log;
    EXPECT_NE(log.find("new passphrase"), std::string::npos) << log;

    ToolResult filter = runTool(home, messageAround("gpg/msg-protected.asc"));
    EXPECT_EQ(filter.status, 0) << filter.err;
    EXPECT_NE(filter.out.find("Hello from the test suite."), std::string::npos);
}

TEST_F(ExportKey, RefusedBeforeAnythingChanges) {
    import("keys/ed25519.gpg");
    import("keys/ecdsa_ecdh.gpg");
    import("gpg/rsa.sec");
    struct Case {
        std::string args;
        std::string reason;
    } cases[] = {
        {"ed@example.org",
         "refused: the primary key DFD87434640AE6DF of \"ed@example.org\" is EdDSA (ed25519): mailunwrap cannot "
         "read a ring that holds it, not even without its secret, so it can use no part of this key, and an RSA "
         "subkey added to it would not help. Mail must go to a separate RSA key: make one (gpg --quick-gen-key "
         "\"NAME <ADDRESS>\" rsa3072 sign,cert never, then gpg --quick-add-key FINGERPRINT rsa3072 encr)"},
        {"ec@example.org",
         "refused: ec@example.org has no encryption key mailunwrap can use; subkey "
         "86F923AD16F0F70B: ECDH on brainpoolP256r1, which mailunwrap cannot decrypt with. Add an "
         "RSA one"},
        {"nobody@example.org", "no secret key \"nobody@example.org\" in your GnuPG keyring"},
        // A name that matches several keys: they are listed, and nothing is
        // exported until key IDs say which.
        {"example.org",
         "refused: \"example.org\" matches 3 keys; give the key IDs or fingerprints of those to export (several "
         "at once go into one ring):\n"
         "  86204160883DB046396CCDA6DFD87434640AE6DF  EdDSA (ed25519)  Ed Test <ed@example.org>\n"
         "  32F761E5B75A68A8FA5A9344CAC0800CAA7E2074  ECDSA on nistp256  Ec Test <ec@example.org>\n"
         "  952902B772BAA618950801AA07CEBA3AE60442A6  RSA  Rsa Test <rsa@example.org>\n"},
        // One refused key of several: nothing at all.
        {"rsa@example.org ed@example.org", "refused: the primary key DFD87434640AE6DF"},
    };
    for (const Case& c : cases) {
        Result r = exportKey(c.args);
        EXPECT_EQ(r.status, 1) << c.args;
        EXPECT_NE(r.output.find(c.reason), std::string::npos) << c.args << ": " << r.output;
        EXPECT_FALSE(std::filesystem::exists(home + "/.gnupg")) << c.args;
        EXPECT_TRUE(tmpIsEmpty()) << c.args;
    }
    EXPECT_FALSE(std::filesystem::exists(pinentry + ".log")) << "a passphrase was asked for";

    // A wrong passphrase: nothing written, nothing left.
    import("gpg/protected.sec");
    writeFile(pinentry + ".pass", std::string("wrong"));
    Result wrong = exportKey("protected@example.org");
    EXPECT_EQ(wrong.status, 1) << wrong.output;
    EXPECT_NE(wrong.output.find("gpg exported nothing"), std::string::npos) << wrong.output;
    EXPECT_FALSE(std::filesystem::exists(ring));
    EXPECT_TRUE(tmpIsEmpty());
}

// An existing file is replaced only with --force, and then by a new file of
// mode 0600 whatever the old one had. Keys the filter cannot read stay out.
TEST_F(ExportKey, OutputAndForce) {
    import("keys/rsa_cv25519.gpg");
    std::string out = home + "/keys/mail.gpg";
    std::filesystem::create_directories(home + "/keys");
    writeFile(out, std::string("old"));
    ::chmod(out.c_str(), 0644);

    Result kept = exportKey("--output " + shellQuote(out) + " cv@example.org");
    EXPECT_EQ(kept.status, 1);
    EXPECT_NE(kept.output.find(out + " exists; give --append to add the keys to it, or --force to replace it"),
              std::string::npos)
        << kept.output;
    EXPECT_EQ(readFileString(out), "old");

    // A folder is never a ring, --force or not.
    Result folder = exportKey("--force --output " + shellQuote(home + "/keys") + " cv@example.org");
    EXPECT_EQ(folder.status, 1);
    EXPECT_NE(folder.output.find(home + "/keys is a folder; name the ring file itself"), std::string::npos)
        << folder.output;

    Result forced = exportKey("--force --output " + shellQuote(out) + " cv@example.org");
    ASSERT_EQ(forced.status, 0) << forced.output;
    EXPECT_EQ(modeOf(out), 0600u);
    // The old file (a live GnuPG 1.x ring, perhaps) is kept under a dated
    // name, and the output says where.
    std::vector<std::string> aside;
    for (const auto& e : std::filesystem::directory_iterator(home + "/keys"))
        if (e.path().filename().string().starts_with("mail.gpg.replaced-")) aside.push_back(e.path().string());
    ASSERT_EQ(aside.size(), 1u) << forced.output;
    EXPECT_EQ(readFileString(aside[0]), "old");
    EXPECT_NE(forced.output.find("kept the old " + out + " as " + aside[0] + "\n"), std::string::npos) << forced.output;
    // The Curve25519 subkey would make the whole file unreadable: only the
    // RSA primary key, which can encrypt, is in it.
    EXPECT_NE(forced.output.find("ring " + out +
                                 ": 1 secret key\nkey 5F1A18B57ADCC195 primary: RSA 2048; \"Cv Test "
                                 "<cv@example.org>\"; no passphrase; usable\n"),
              std::string::npos)
        << forced.output;
    EXPECT_FALSE(std::filesystem::exists(home + "/keys/.gpg-v21-migrated"));
    EXPECT_TRUE(tmpIsEmpty());
}

// Old and new keys in one ring: several key IDs at once, or --append later.
TEST_F(ExportKey, SeveralKeysIntoOneRing) {
    import("gpg/rsa.sec");
    import("gpg/other.sec");
    import("gpg/dsa-elg.sec");
    Result two = exportKey("rsa@example.org other@example.org");
    ASSERT_EQ(two.status, 0) << two.output;
    EXPECT_NE(two.output.find("ring usable: 2 of 4 keys can decrypt\n"), std::string::npos) << two.output;

    Result more = exportKey("--append dsa-elg@example.org");
    ASSERT_EQ(more.status, 0) << more.output;
    EXPECT_NE(more.output.find("ring usable: 3 of 6 keys can decrypt\n"), std::string::npos) << more.output;
    EXPECT_TRUE(tmpIsEmpty());
    for (const char* message : {"gpg/msg-plain-ascii.asc", "gpg/msg-elg.asc"}) {
        ToolResult filter = runTool(home, messageAround(message));
        EXPECT_EQ(filter.status, 0) << message << filter.err;
    }
    // A successful export prints nothing that reads like a fault: the
    // primary keys left without their secret are said to be as intended.
    EXPECT_EQ(more.output.find("not usable"), std::string::npos) << more.output;
}

// A friend's certification from an Ed25519 key is not exported
// (export-minimal): a decryption ring needs no third-party signatures.
TEST_F(ExportKey, ThirdPartyCertificationsStayOut) {
    import("gpg/rsa.sec");
    ASSERT_EQ(userGpg("--quick-gen-key 'Friend <friend@example.org>' ed25519 sign never").status, 0);
    ShellOutput certify =
        userGpg("--yes -u friend@example.org --quick-sign-key 952902B772BAA618950801AA07CEBA3AE60442A6");
    ASSERT_EQ(certify.status, 0) << certify.out;
    ASSERT_NE(shellOutput("gpg --homedir " + shellQuote(user) +
                          " --batch --export-secret-keys rsa@example.org | gpg --list-packets 2>&1")
                  .out.find("algo 22"),
              std::string::npos)
        << "no Ed25519 certification to leave out";

    Result r = exportKey("rsa@example.org");
    ASSERT_EQ(r.status, 0) << r.output;
    ShellOutput packets = shellOutput("gpg --list-packets " + shellQuote(ring) + " 2>&1");
    EXPECT_NE(packets.out.find(":signature packet: algo 1"), std::string::npos) << packets.out;
    EXPECT_EQ(packets.out.find("algo 22"), std::string::npos) << packets.out;
}

// No terminal for gpg's own pinentry (pinentry-curses, no pinentry-program
// set): the reason and what to do, nothing written.
TEST_F(ExportKey, NoTerminalForThePinentry) {
    if (::access("/usr/bin/pinentry-curses", X_OK) != 0) GTEST_SKIP() << "pinentry-curses is not installed";
    import("gpg/protected.sec");
    writeFile(user + "/gpg-agent.conf", std::string("pinentry-program /usr/bin/pinentry-curses\n"));
    shellOutput("gpgconf --homedir " + shellQuote(user) + " --kill gpg-agent");
    Result r = exportKey("protected@example.org");
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_NE(r.output.find("Inappropriate ioctl for device"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("gpg could not ask for the passphrase: its pinentry needs a terminal that belongs to "
                            "you. Run mailunwrap-export-key in a terminal of your own"),
              std::string::npos)
        << r.output;
    EXPECT_NE(r.output.find("export GPG_TTY=$(tty)"), std::string::npos) << r.output;
    EXPECT_FALSE(std::filesystem::exists(ring));
    EXPECT_TRUE(tmpIsEmpty());
}

// Run as root for a home that belongs to someone else: every file is that
// user's, so that the filter, running as that user, can read the ring.
TEST_F(ExportKey, RootWritesAsTheFolderOwner) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root";
    import("gpg/rsa.sec");
    const uid_t nobody = 65534;
    ::chmod(dir.path().c_str(), 0711);
    ASSERT_EQ(::chown(home.c_str(), nobody, nobody), 0);
    Result r = exportKey("--output " + shellQuote(ring) + " rsa@example.org");
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find(home + " belongs to nobody; writing the ring as that user"), std::string::npos) << r.output;
    for (const std::string& path : {ring, home + "/.gnupg", home + "/.gnupg/.gpg-v21-migrated"}) {
        struct stat st;
        ASSERT_EQ(::stat(path.c_str(), &st), 0) << path;
        EXPECT_EQ(st.st_uid, nobody) << path;
    }
    EXPECT_EQ(modeOf(ring), 0600u);
    EXPECT_EQ(modeOf(home + "/.gnupg"), 0700u);
}

TEST_F(ExportKey, UsageErrors) {
    for (const char* args : {"", "--bogus x", "--force --append x", "--output", "--output= x"}) {
        Result r = exportKey(args);
        EXPECT_EQ(r.status, 2) << args << ": " << r.output;
        EXPECT_NE(r.output.find("usage: mailunwrap-export-key"), std::string::npos) << args;
    }
}

}  // namespace
}  // namespace mailunwrap
