/*
 * Holds file, path and process helpers for tests. readFile reads raw bytes, and readFileString and
 * the text writeFile convert through it byte for byte. TempDir makes a directory with mkdtemp
 * under the system temp directory and removes it recursively on destruction, ignoring errors.
 * shellOutput runs a command through popen and collects its standard output. pythonOutput writes
 * the program and its input into a TempDir and runs python3 with the input redirected.
 */
#include "support/files.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace mailunwrap::test {

// Joins `name` onto the MU_TEST_DATA_DIR macro with a slash; `name` is not checked.
std::string dataPath(const std::string& name) { return std::string(MU_TEST_DATA_DIR) + "/" + name; }

std::vector<std::uint8_t> readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot open " + path);
    // istreambuf_iterator copies every char, whitespace included, unlike istream_iterator.
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string readFileString(const std::string& path) {
    auto b = readFile(path);
    return {b.begin(), b.end()};
}

void writeFile(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // The stream state is checked after the write, so a failed open and a failed write both throw.
    if (!out) throw std::runtime_error("cannot write " + path);
}

void writeFile(const std::string& path, const std::string& text) {
    writeFile(path, std::vector<std::uint8_t>(text.begin(), text.end()));
}

TempDir::TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "mailunwrap-test-XXXXXX").string();
    // mkdtemp overwrites the six X's in place, hence the writable string buffer; path_ is set only
    // on success.
    if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
}

TempDir::~TempDir() {
    std::error_code ec;
    // The error_code overload keeps the destructor from throwing when removal fails.
    std::filesystem::remove_all(path_, ec);
}

std::string shellQuote(const std::string& s) {
    std::string q = "'";
    // Example: it's becomes 'it'\''s', which closes the quote, adds an escaped quote and reopens
    // it.
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

ShellOutput shellOutput(const std::string& command) {
    ShellOutput result;
    FILE* p = popen(command.c_str(), "r");
    // When popen fails, `out` stays empty and `status` keeps -1.
    if (!p) return result;
    char buf[65536];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) != 0;) result.out.append(buf, n);
    // pclose returns the raw wait status rather than the exit code, so only 0 compares directly
    // with an exit value.
    result.status = pclose(p);
    return result;
}

ShellOutput pythonOutput(const std::string& program, const std::string& input) {
    TempDir dir;
    writeFile(dir.path() + "/program.py", program);
    writeFile(dir.path() + "/input", input);
    // The TempDir lives until shellOutput has returned, which happens after pclose, so both files
    // exist for the whole run.
    return shellOutput("python3 " + dir.path() + "/program.py < " + dir.path() + "/input");
}

}  // namespace mailunwrap::test
