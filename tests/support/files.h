// Small file helpers for tests.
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
