// Out of memory stays out of memory: wherever an allocation fails, the run
// ends in std::bad_alloc, which main reports as mailunwrap::OutOfMemory.
// Neither a translation into another failure nor a key attempt that the
// wildcard pass drops may turn it into a different report or a silent exit.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "base/failures.h"
#include "base/streams.h"
#include "failing_allocation.h"
#include "support/files.h"
#include "support/key_builder.h"
#include "support/packet_builder.h"
#include "support/pgp_mime_builder.h"
#include "support/run_tool.h"
#include "tool/decryptor.h"

namespace mailunwrap {
namespace {

using namespace test;

// A ring of two keys and a message for the second that names no recipient,
// so the wildcard pass tries both: the first fails (dropped), the second,
// stored under the empty passphrase, is unlocked and opens it. The content
// is compressed and signed, so the whole rebuild runs too.
class OutOfMemory : public ::testing::Test {
protected:
    void SetUp() override {
        const BuilderKey& opener = rsaKey(1);
        Protection emptyPassphrase;
        emptyPassphrase.usage = 254;
        emptyPassphrase.symAlgorithm = 7;
        Bytes ring =
            joinBytes({keyRing(rsaKey(0)),
                       framedPacket(5, secretKeyBody(opener.publicBody(), {opener.d, opener.p, opener.q, opener.u},
                                                     emptyPassphrase)),
                       uidPacket("Opener <opener@example.org>")});
        home = makeHome(dir.path() + "/home", std::vector<unsigned char>(ring.begin(), ring.end()));
        ringPath = home + "/.gnupg/secring.gpg";

        Bytes sk = randomSessionKey(9);
        Bytes content = joinBytes({onePassSignaturePacket(0, 8, 1, 0x0102030405060708ULL),
                                   literalPacket("Content-Type: text/plain\r\n\r\nhello\r\n"), signaturePacket()});
        message = pgpMimeMessage(armor(joinBytes({pkeskPacket(opener, 0, sessionBlock(9, sk)),
                                                  encryptedDataPacket(true, 9, sk, compressedPacket(2, content))})));
        messagePath = dir.path() + "/message.eml";
        writeFile(messagePath, message);
    }

    TempDir dir;
    std::string home, ringPath, message, messagePath;
};

// Every allocation of a decrypt fails in turn, once.
TEST_F(OutOfMemory, EveryFailedAllocationOfADecryptEndsInBadAlloc) {
    Decryptor::classSetUp();
    Decryptor decryptor(ringPath);
    std::vector<std::string> wrong;  // allocation index and outcome
    std::size_t n = 0;
    for (;; ++n) {
        MemoryInputStream in(message);
        VectorOutputStream out;
        std::string outcome;
        failAllocation(n);
        try {
            outcome = decryptor.decrypt(in, out) ? "decrypted" : "rejected";
        } catch (const std::bad_alloc&) {
            outcome = "bad_alloc";
        } catch (const Failure& f) {
            outcome = f.report();
        }
        if (!allocationFailed()) {
            EXPECT_EQ(outcome, "decrypted");
            EXPECT_NE(out.view().find("hello"), std::string::npos);
            break;
        }
        if (outcome != "bad_alloc") wrong.push_back(std::to_string(n) + ": " + outcome);
    }
    EXPECT_GT(n, 0u);
    EXPECT_TRUE(wrong.empty()) << wrong.size() << " of " << n << " failed allocations, the first: " << wrong.front();
}

struct MainRun {
    int status = -1;
    bool allocationFailed = false;
    std::string out, err;
};

// Decryptor::main in a child process, as the tool runs it, with the `n`-th
// allocation failing.
MainRun runMain(const std::string& dir, const std::string& home, const std::string& messagePath, std::size_t n) {
    const std::string outPath = dir + "/out", errPath = dir + "/err";
    pid_t pid = fork();
    if (pid == 0) {
        int in = ::open(messagePath.c_str(), O_RDONLY);
        int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (in < 0 || out < 0 || err < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0) _exit(99);
        // Nothing may leave the child but through _exit: no exception into
        // the test framework, no exit handlers of the parent's threads.
        try {
            setenv("HOME", home.c_str(), 1);
            failAllocation(n);
            int status = Decryptor::main(0, nullptr);
            bool failed = allocationFailed();
            _exit(status + (failed ? 10 : 0));
        } catch (const std::exception& e) {
            // Best effort: the exit status below tells the test what happened.
            if (::write(2, e.what(), std::strlen(e.what())) < 0) _exit(97);
        } catch (...) {}
        _exit(98);
    }
    MainRun r;
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return r;
    r.status = WEXITSTATUS(status) % 10;
    r.allocationFailed = WEXITSTATUS(status) >= 10;
    r.out = readFileString(outPath);
    r.err = readFileString(errPath);
    return r;
}

// The whole tool, with each of its allocations failing in turn (from the
// ring's loading to the last write): always the one report and exit status
// 1, until the run that no failure reaches decrypts.
TEST_F(OutOfMemory, TheToolReportsItWhereverItHappens) {
    std::size_t n = 0;
    for (;; ++n) {
        SCOPED_TRACE("allocation " + std::to_string(n));
        MainRun r = runMain(dir.path(), home, messagePath, n);
        if (!r.allocationFailed) {
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_NE(r.out.find("hello"), std::string::npos);
            break;
        }
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "mailunwrap::OutOfMemory: out of memory\n");
        if (HasFailure()) break;
    }
    EXPECT_GT(n, 0u);
}

}  // namespace
}  // namespace mailunwrap
