// mailunwrap-export-key with the real gpg: a user's GnuPG home whose agent
// asks for passphrases through a scripted pinentry (the throw-away home
// takes the same pinentry from the user's gpg-agent.conf), so that the
// script runs exactly as it does for a person at a terminal.
#include <filesystem>

#include <sys/stat.h>
#include <sys/wait.h>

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

std::string shellQuote(const std::string& s) { return "'" + replaceAll(s, "'", "'\\''") + "'"; }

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

    // The script as a user runs it, with a careless umask of 000.
    Result exportKey(const std::string& args) {
        std::string checkDir = std::filesystem::path(MU_CHECK_BINARY_PATH).parent_path().string();
        ShellOutput r = shellOutput("umask 000; HOME=" + shellQuote(home) + " GNUPGHOME=" + shellQuote(user) +
                                    " TMPDIR=" + shellQuote(tmp) + " PATH=" + shellQuote(checkDir) +
                                    ":\"$PATH\" timeout 300 " MU_SOURCE_DIR "/contrib/mailunwrap-export-key " + args +
                                    " </dev/null 2>&1");
        return {WIFEXITED(r.status) ? WEXITSTATUS(r.status) : -1, r.out};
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
         "refused: the primary key DFD87434640AE6DF is EdDSA (ed25519): mailunwrap cannot read a "
         "ring that holds it"},
        {"ec@example.org",
         "refused: ec@example.org has no encryption key mailunwrap can use; subkey "
         "86F923AD16F0F70B: ECDH on brainpoolP256r1, which mailunwrap cannot decrypt with. Add an "
         "RSA one"},
        {"nobody@example.org", "no secret key \"nobody@example.org\" in your GnuPG keyring"},
        {"example.org", "\"example.org\" names 3 keys; give the fingerprint of the one to export"},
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
    EXPECT_NE(kept.output.find(out + " exists; give --force to replace it"), std::string::npos) << kept.output;
    EXPECT_EQ(readFileString(out), "old");

    Result forced = exportKey("--force --output " + shellQuote(out) + " cv@example.org");
    ASSERT_EQ(forced.status, 0) << forced.output;
    EXPECT_EQ(modeOf(out), 0600u);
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

TEST_F(ExportKey, UsageErrors) {
    for (const char* args : {"", "--bogus x", "a b", "--output", "--output= x"}) {
        Result r = exportKey(args);
        EXPECT_EQ(r.status, 2) << args << ": " << r.output;
        EXPECT_NE(r.output.find("usage: mailunwrap-export-key"), std::string::npos) << args;
    }
}

}  // namespace
}  // namespace mailunwrap
