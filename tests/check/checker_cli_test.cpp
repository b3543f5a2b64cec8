// mailunwrap-check as a program: arguments, exit statuses, standard input,
// JSON, and that nothing decrypted comes out.
#include <algorithm>

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include "check/check_fixtures.h"
#include "check/checker.h"
#include "support/run_tool.h"

namespace mailunwrap {
namespace {

using namespace test;

ToolResult check(const std::string& home, std::vector<std::string> args, const std::string& input = "") {
    ToolRun run;
    run.home = home;
    run.input = input;
    run.args = std::move(args);
    run.binary = MU_CHECK_BINARY_PATH;
    return runTool(run);
}

class CheckerCli : public ::testing::Test {
protected:
    TempDir dir;
    std::string home = tidyHome(dir.path() + "/home", readFile(dataPath("gpg/rsa.sec")));
    std::string forMe = messageAround("gpg/msg-plain-ascii.asc");
    std::string plaintext = "Hello from the test suite.";  // in the decrypted entity of forMe
};

TEST_F(CheckerCli, ExitStatus) {
    writeFile(dir.path() + "/for-me.eml", forMe);
    writeFile(dir.path() + "/plain.eml", std::string("Subject: x\r\n\r\nhi\r\n"));
    const std::string protectedRing = dataPath("gpg/protected.sec");
    struct Case {
        std::vector<std::string> args;
        int status;
    } cases[] = {
        {{}, 0},
        {{dir.path() + "/for-me.eml"}, 0},
        {{"--", dir.path() + "/for-me.eml"}, 0},
        {{dir.path() + "/plain.eml"}, 1},
        {{"--ring", protectedRing}, 1},
        {{"--ring=" + dir.path() + "/none"}, 1},
        {{"--ring", protectedRing, dir.path() + "/for-me.eml"}, 1},
        {{"--bogus"}, 2},
        {{"--ring"}, 2},
        {{"--ring="}, 2},
        {{dir.path() + "/for-me.eml", dir.path() + "/plain.eml"}, 2},
        {{dir.path() + "/missing.eml"}, 2},
    };
    for (const Case& c : cases) {
        ToolResult r = check(home, c.args);
        std::string args;
        for (const auto& a : c.args) args += " " + a;
        EXPECT_EQ(r.status, c.status) << args << "\n" << r.out << r.err;
        if (c.status == 2) {
            EXPECT_EQ(r.out, "") << args;
            EXPECT_TRUE(r.err.starts_with("mailunwrap-check: ")) << args << ": " << r.err;
        }
    }
    ToolResult help = check(home, {"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_TRUE(help.out.starts_with("usage: mailunwrap-check [--ring FILE] [--json] [MESSAGE | -]\n")) << help.out;
}

TEST_F(CheckerCli, StandardInputAndNothingDecryptedComesOut) {
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"-"}, std::vector<std::string>{"--json", "-"}}) {
        ToolResult r = check(home, args, forMe);
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_NE(r.out.find(args.size() == 1 ? "message standard input: PGP/MIME encrypted" : "\"standard input\""),
                  std::string::npos)
            << r.out;
        EXPECT_EQ(r.out.find(plaintext), std::string::npos) << r.out;
        EXPECT_EQ(r.err.find(plaintext), std::string::npos) << r.err;
    }
}

// The JSON is read back by Python: the same facts as the text.
TEST_F(CheckerCli, JsonCarriesTheFacts) {
    writeFile(dir.path() + "/for-me.eml", forMe);
    ToolResult r = check(home, {"--json", dir.path() + "/for-me.eml"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    ShellOutput py = pythonOutput(
        "import json, sys\n"
        "d = json.load(sys.stdin)\n"
        "k = d['ring']['keys']\n"
        "m = d['message']\n"
        "print(d['status'], d['ring']['usable'], len(k), k[1]['keyId'], k[1]['subkey'], repr(k[1]['size']), "
        "k[1]['curve'], repr(k[1]['algorithmId']), k[1]['userIds'][0], k[1]['protection'], k[1]['whyNotCode'], "
        "m['outcome'], m['mediaType'], m['signed'], m['recipients'][0]['openedBy'], m['recipients'][0]['stateCode'])\n",
        r.out);
    EXPECT_EQ(py.status, 0);
    EXPECT_EQ(py.out,
              "0 True 2 BF603DB1C5735FF7 True 2048 None 1 Rsa Test <rsa@example.org> no passphrase None "
              "decrypts text/plain False BF603DB1C5735FF7 opened\n");

    // Signatures, each with what becomes of it, and codes beside the prose.
    writeFile(dir.path() + "/signed.eml", messageAround("gpg/msg-signed-two.asc"));
    ToolResult sig = check(tidyHome(dir.path() + "/both", readFile(dataPath("gpg/both.sec"))),
                           {"--json", dir.path() + "/signed.eml"});
    py = pythonOutput(
        "import json, sys\n"
        "for s in json.load(sys.stdin)['message']['signatures']:\n"
        "    print(s['algorithm'], repr(s['algorithmId']), repr(s['type']), s['hash'], s['micalg'], s['keyId'], "
        "s['kept'], s['fateCode'])\n",
        sig.out);
    EXPECT_EQ(py.out,
              "RSA 1 0 SHA-256 pgp-sha256 07CEBA3AE60442A6 True kept\n"
              "DSA 17 0 SHA-256 pgp-sha256 DE35E2CEBE273409 True kept\n")
        << sig.out;

    // A message that cannot be opened: still an answer in JSON.
    ToolResult missing = check(home, {"--json", dir.path() + "/missing.eml"});
    EXPECT_EQ(missing.status, 2);
    py = pythonOutput(
        "import json, sys\n"
        "d = json.load(sys.stdin)\n"
        "print(d['status'], d['error']['code'], d['error']['reason'], d['error']['path'].endswith('/missing.eml'))\n",
        missing.out);
    EXPECT_EQ(py.out, "2 message-unreadable No such file or directory True\n") << missing.out;

    // Data without integrity protection: refused, with its own code.
    writeFile(dir.path() + "/nomdc.eml", messageAround("gpg/msg-nomdc.asc"));
    ToolResult nomdc = check(home, {"--json", dir.path() + "/nomdc.eml"});
    EXPECT_EQ(nomdc.status, 1);
    py = pythonOutput(
        "import json, sys\n"
        "d = json.load(sys.stdin)['message']\n"
        "print(d['outcome'], d['report'], d['adviceCode'])\n",
        nomdc.out);
    EXPECT_EQ(py.out,
              "failure mailunwrap::OpenPgpFailure: encrypted data without integrity protection refused "
              "no-integrity-protection\n")
        << nomdc.out;

    // A ring that does not load: its Curve25519 subkey's point damaged (the
    // 0x40 before the native octets changed).
    Bytes damaged = readFile(dataPath("keys/rsa_cv25519.gpg"));
    const Bytes cv25519Oid{0x0a, 0x2b, 0x06, 0x01, 0x04, 0x01, 0x97, 0x55, 0x01, 0x05, 0x01};
    auto oidAt = std::search(damaged.begin(), damaged.end(), cv25519Oid.begin(), cv25519Oid.end());
    ASSERT_NE(oidAt, damaged.end());
    ASSERT_EQ(oidAt[13], 0x40);
    oidAt[13] = 0x41;
    writeFile(dir.path() + "/damaged.gpg", damaged);
    ToolResult broken = check(home, {"--json", "--ring", dir.path() + "/damaged.gpg"});
    EXPECT_EQ(broken.status, 1);
    py = pythonOutput(
        "import json, sys\n"
        "d = json.load(sys.stdin)['ring']\n"
        "print(d['loaded'], d['report'], d['where']['packet'], d['where']['tag'], d['where']['keyId'], "
        "d['adviceCode'])\n",
        broken.out);
    EXPECT_EQ(py.out, "False mailunwrap::IOFailure: invalid point encoding 4 7 5F1A18B57ADCC195 damaged\n");
}

// One line (and one JSON member) says whether the secrets of a run can be
// locked into memory: each state in words and code, and in a real run the
// state this process's limit gives.
TEST_F(CheckerCli, SaysWhetherSecretsCanBeLocked) {
    const std::string tooSmall =
        "ulimit -l 64 KiB is too small for the secrets of this ring, which may be written to swap. Raise it for the "
        "user the mail is for (memlock in /etc/security/limits.conf, or LimitMEMLOCK= for a service).";
    struct Case {
        check::MemoryFacts facts;
        std::string line;
        std::string json;
    } cases[] = {
        {{true, 8u << 20},
         "memory locked: secrets stay out of swap (ulimit -l 8192 KiB)\n",
         R"j("memory":{"locked":true,"limit":8388608,"state":"secrets stay out of swap (ulimit -l 8192 KiB)",)j"
         R"j("stateCode":"memory-locked"})j"},
        {{true, std::nullopt},
         "memory locked: secrets stay out of swap (ulimit -l unlimited)\n",
         R"j("memory":{"locked":true,"limit":null,"state":"secrets stay out of swap (ulimit -l unlimited)",)j"
         R"j("stateCode":"memory-locked"})j"},
        {{false, 64u << 10},
         "memory not locked: " + tooSmall + "\n",
         R"j("memory":{"locked":false,"limit":65536,"state":")j" + tooSmall +
             R"j(","stateCode":"memory-not-locked"})j"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        check::Findings f;
        f.ring = check::checkRing(home + "/.gnupg/secring.gpg");
        f.memory = c.facts;
        const std::string text = check::textReport(f);
        EXPECT_NE(text.find("ring usable: 2 of 2 keys can decrypt\n" + c.line), std::string::npos) << text;
        const std::string json = check::jsonReport(f);
        EXPECT_NE(json.find(c.json), std::string::npos) << json;
    }

    // Root locks past any limit; anyone else within a limit of 1 MiB.
    struct rlimit limit;
    ASSERT_EQ(::getrlimit(RLIMIT_MEMLOCK, &limit), 0);
    if (::geteuid() != 0 && limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < (1u << 20))
        GTEST_SKIP() << "ulimit -l below 1 MiB";
    ToolResult text = check(home, {});
    EXPECT_NE(text.out.find("\nmemory locked: secrets stay out of swap (ulimit -l "), std::string::npos) << text.out;
    ToolResult json = check(home, {"--json"});
    EXPECT_NE(json.out.find(R"j("stateCode":"memory-locked"})j"), std::string::npos) << json.out;
}

}  // namespace
}  // namespace mailunwrap
