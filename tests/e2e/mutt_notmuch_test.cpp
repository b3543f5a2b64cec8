// Signed and encrypted mail as mutt sends it, decrypted by the built filter
// and read back by notmuch, which verifies signatures as a mail reader does.
// mutt signs in text mode with its classic gpg commands (--textmode) and in
// binary mode through GPGME, both over LF text: the first kind stays signed
// and verifies, the second would read as a BAD signature and is dropped.
#include <gtest/gtest.h>

#include <filesystem>

#include "support/files.h"
#include "support/gpg.h"
#include "support/run_tool.h"

namespace mailunwrap::test {
namespace {

bool installed(const char* program) {
    return shellOutput(std::string("command -v ") + program + " >/dev/null").status == 0;
}

class MuttNotmuch : public ::testing::Test {
protected:
    void SetUp() override {
        MU_REQUIRE_GPG();
        if (!installed("mutt") || !installed("notmuch")) GTEST_SKIP() << "mutt or notmuch is not installed";
        // mutt encrypts only to keys it holds valid: the recipient's key is
        // trusted ultimately in the sender's keyring.
        ASSERT_TRUE(sender.importKeyFile(dataPath("gpg/rsa.pub")).ok());
        ASSERT_TRUE(
            sender.run({"--trust-model", "pgp", "--import-ownertrust"}, "952902B772BAA618950801AA07CEBA3AE60442A6:6:\n")
                .ok());
        GpgResult made = sender.run({"--quick-gen-key", "Ed Sender <ed@example.org>", "ed25519", "sign", "never"});
        ASSERT_TRUE(made.ok()) << made.err;
        GpgResult pub = sender.run({"--export", "ed@example.org"});
        ASSERT_TRUE(reader.importKey(std::vector<std::uint8_t>(pub.out.begin(), pub.out.end())).ok());
        auto ring = readFile(dataPath("gpg/rsa.sec"));
        home = makeHome(dir.path() + "/home", std::vector<unsigned char>(ring.begin(), ring.end()));
        writeFile(dir.path() + "/sendmail", "#!/bin/sh\ncat >" + shellQuote(dir.path() + "/sent.eml") + "\n");
        std::filesystem::permissions(dir.path() + "/sendmail", std::filesystem::perms::owner_all);
        writeFile(dir.path() + "/body.txt", std::string("Hello from mutt.\nSecond line.\n"));
    }

    // The message mutt sends to rsa@example.org, signed by the Ed25519 key.
    std::string muttSends(bool gpgme) {
        std::string rc = "set sendmail=" + shellQuote(dir.path() + "/sendmail") +
                         "\n"
                         "set from=ed@example.org use_from=yes pgp_sign_as=ed@example.org\n"
                         "set crypt_autosign=yes crypt_autoencrypt=yes pgp_self_encrypt=no\n"
                         "set editor=true abort_unmodified=no record= postpone=no copy=no\n"
                         "set folder=" +
                         shellQuote(dir.path()) + " spoolfile=" + shellQuote(dir.path() + "/inbox") + "\n";
        if (gpgme) rc += "set crypt_use_gpgme=yes\n";
        else rc += "source /usr/share/doc/mutt/examples/gpg.rc\nunset crypt_use_gpgme\n";
        writeFile(dir.path() + "/muttrc", rc);
        writeFile(dir.path() + "/inbox", std::string());
        ShellOutput sent = shellOutput("HOME=" + shellQuote(dir.path()) + " GNUPGHOME=" + shellQuote(sender.home()) +
                                       " python3 " MU_SOURCE_DIR "/tests/e2e/mutt_send.py -n -F " +
                                       shellQuote(dir.path() + "/muttrc") + " -s Hello -i " +
                                       shellQuote(dir.path() + "/body.txt") + " rsa@example.org 2>&1");
        EXPECT_EQ(sent.status, 0) << sent.out;
        return readFileString(dir.path() + "/sent.eml");
    }

    // notmuch's verdicts on the signatures of `message`, one word each
    // ("good", "bad", ...), after it has indexed it from a Maildir.
    std::string notmuchVerdicts(const std::string& message) {
        const std::string mail = dir.path() + "/mail";
        std::filesystem::remove_all(mail);
        for (const char* sub : {"/cur", "/new", "/tmp"}) std::filesystem::create_directories(mail + sub);
        writeFile(mail + "/cur/1:2,S", message);
        writeFile(dir.path() + "/notmuch-config",
                  "[database]\npath=" + mail + "\n[user]\nprimary_email=rsa@example.org\n");
        const std::string env = "NOTMUCH_CONFIG=" + shellQuote(dir.path() + "/notmuch-config") +
                                " GNUPGHOME=" + shellQuote(reader.home()) + " ";
        ShellOutput indexed = shellOutput(env + "notmuch new 2>&1");
        EXPECT_EQ(indexed.status, 0) << indexed.out;
        ShellOutput shown = shellOutput(env +
                                        "notmuch show --verify --format=json '*' | python3 -c '"
                                        "import json, sys\n"
                                        "def walk(x):\n"
                                        "    if isinstance(x, dict):\n"
                                        "        for s in x.get(\"sigstatus\", []): print(s[\"status\"])\n"
                                        "        for v in x.values(): walk(v)\n"
                                        "    elif isinstance(x, list):\n"
                                        "        for v in x: walk(v)\n"
                                        "walk(json.load(sys.stdin))'");
        EXPECT_EQ(shown.status, 0);
        return shown.out;
    }

    TempDir dir;
    Gpg sender;
    Gpg reader;
    std::string home;
};

TEST_F(MuttNotmuch, TextModeSignatureStaysAndVerifies) {
    std::string sent = muttSends(false);
    ASSERT_NE(sent.find("multipart/encrypted"), std::string::npos) << sent;
    ToolResult r = runTool(home, sent);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("multipart/signed"), std::string::npos) << r.out;
    EXPECT_EQ(notmuchVerdicts(r.out), "good\n");
}

TEST_F(MuttNotmuch, BinarySignatureOverLfTextIsDropped) {
    std::string sent = muttSends(true);
    ASSERT_NE(sent.find("multipart/encrypted"), std::string::npos) << sent;
    ToolResult r = runTool(home, sent);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.find("multipart/signed"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Hello from mutt."), std::string::npos) << r.out;
    EXPECT_EQ(notmuchVerdicts(r.out), "");
}

}  // namespace
}  // namespace mailunwrap::test
