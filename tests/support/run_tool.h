// Runs the built mailunwrap binary as a delivery agent would.
#pragma once

#include <string>
#include <vector>

namespace mailunwrap::test {

struct ToolResult {
    int status = -1;  // exit status, or -1 when the process did not exit normally
    std::string out;
    std::string err;
};

struct ToolRun {
    std::string home;               // HOME for the child; empty: unset
    std::string input;              // standard input
    std::string stdinPath;          // when set, standard input is opened from this path instead
    std::string stdoutPath;         // when set, standard output goes there (and `out` stays empty)
    std::vector<std::string> args;  // command-line arguments
    std::vector<std::string> env;   // "NAME=value" entries added to the inherited environment
    std::string binary = MU_BINARY_PATH;
};

ToolResult runTool(const ToolRun& run);
ToolResult runTool(const std::string& home, const std::string& input, std::vector<std::string> args = {});
ToolResult runToolWithStdinFrom(const std::string& home, const std::string& stdinPath);

// A home directory holding .gnupg/secring.gpg with the given bytes.
std::string makeHome(const std::string& dir, const std::vector<unsigned char>& ring);

}  // namespace mailunwrap::test
