// Small file and process helpers for tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace mailunwrap::test {

// Path of a file under tests/data/.
std::string dataPath(const std::string& name);
std::vector<std::uint8_t> readFile(const std::string& path);
std::string readFileString(const std::string& path);
void writeFile(const std::string& path, const std::vector<std::uint8_t>& bytes);
void writeFile(const std::string& path, const std::string& text);
// `s` as one word for /bin/sh: in single quotes, each single quote in it
// written '\''.
std::string shellQuote(const std::string& s);
// Runs `command` with /bin/sh and gathers its standard output. `status` is
// what pclose reports: 0 when the command exits 0, -1 when it cannot start.
struct ShellOutput {
    std::string out;
    int status = -1;
};
ShellOutput shellOutput(const std::string& command);
// Runs a Python 3 program with `input` as its standard input.
ShellOutput pythonOutput(const std::string& program, const std::string& input);

// A fresh temporary directory, removed with everything in it on destruction.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

}  // namespace mailunwrap::test
