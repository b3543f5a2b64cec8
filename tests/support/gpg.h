// Runs the real gpg (or GnuPG 1.4's gpg1) as a peer for tests, in a private
// temporary GNUPGHOME under $TMPDIR (batch mode, empty passphrase, trust
// model "always"). Tests that need it start with MU_REQUIRE_GPG() (or
// MU_REQUIRE_GPG1()) so that they are skipped where it is missing.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace mailunwrap::test {

struct GpgResult {
    int status = -1;  // exit status; -1 when gpg could not be run or did not exit normally
    std::string out;  // standard output, bytes as written
    std::string err;  // standard error
    bool ok() const { return status == 0; }
};

class Gpg {
public:
    // Makes the temporary home; `program` is "gpg" or "gpg1".
    explicit Gpg(std::string program = "gpg");
    ~Gpg();  // stops the agent of that home and removes it
    Gpg(const Gpg&) = delete;
    Gpg& operator=(const Gpg&) = delete;

    // Whether `program` can be run (checked once per process and program).
    static bool available(const std::string& program = "gpg");

    const std::string& home() const { return home_; }

    // gpg with the standard options, then `args`; `input` on standard input.
    GpgResult run(const std::vector<std::string>& args, const std::string& input = "");

    GpgResult importKeyFile(const std::string& path);
    GpgResult importKey(const std::vector<std::uint8_t>& keyBytes);
    // Decrypts (and checks signatures of) armored or binary data; out holds
    // the literal data. `extraArgs` go before --decrypt (--ignore-mdc-error...).
    GpgResult decrypt(const std::string& data, const std::vector<std::string>& extraArgs = {});
    // out holds the binary data of an armored block.
    GpgResult dearmor(const std::string& armored);
    // --list-packets output (on out).
    GpgResult listPackets(const std::string& data);

private:
    std::string program_;
    std::string home_;
    int counter_ = 0;
};

}  // namespace mailunwrap::test

#define MU_REQUIRE_GPG()                                                                   \
    do {                                                                                   \
        if (!::mailunwrap::test::Gpg::available()) GTEST_SKIP() << "gpg is not installed"; \
    } while (0)
#define MU_REQUIRE_GPG1()                                                                         \
    do {                                                                                          \
        if (!::mailunwrap::test::Gpg::available("gpg1")) GTEST_SKIP() << "gpg1 is not installed"; \
    } while (0)
