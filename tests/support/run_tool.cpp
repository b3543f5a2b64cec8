/*
 * Runs the tool in a child process through posix_spawn, with standard input, output and error
 * redirected to files in a temporary directory and read back afterwards. runTool(ToolRun) does the
 * work, the two overloads only fill a ToolRun, and makeHome builds the HOME a run points at.
 */
#include "support/run_tool.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <stdexcept>

#include "support/files.h"

extern char** environ;

namespace mailunwrap::test {

ToolResult runTool(const ToolRun& run) {
    TempDir tmp;
    // Without stdinPath, the input string is written to a file so that the child can open it as
    // descriptor 0.
    std::string inPath = run.stdinPath.empty() ? tmp.path() + "/in" : run.stdinPath;
    if (run.stdinPath.empty()) writeFile(inPath, run.input);
    std::string outPath = tmp.path() + "/out", errPath = tmp.path() + "/err";

    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, inPath.c_str(), O_RDONLY, 0);
    // With stdoutPath set, output goes straight to that file and is not read back, so `out` stays
    // empty.
    posix_spawn_file_actions_addopen(&fa, 1, run.stdoutPath.empty() ? outPath.c_str() : run.stdoutPath.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&fa, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);

    // The inherited environment less HOME and the variables `run.env` sets.
    auto replaced = [&run](const std::string& v) {
        if (v.rfind("HOME=", 0) == 0) return true;
        for (const std::string& r : run.env) {
            // For "LANG=C" this gives "LANG="; an entry without '=' gives npos + 1 = 0, an empty
            // name, and removes nothing.
            const std::string name = r.substr(0, r.find('=') + 1);  // "NAME="
            if (!name.empty() && v.rfind(name, 0) == 0) return true;
        }
        return false;
    };
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        std::string v = *e;
        if (!replaced(v)) env.push_back(v);
    }
    // HOME is always dropped above, so an empty run.home leaves the child with no HOME at all.
    if (!run.home.empty()) env.push_back("HOME=" + run.home);
    env.insert(env.end(), run.env.begin(), run.env.end());
    std::vector<char*> envp, argv;
    for (auto& v : env) envp.push_back(v.data());
    envp.push_back(nullptr);
    // posix_spawn takes non-const char pointers, so the binary and arguments are copied into
    // strings this function owns, which outlive the spawn.
    std::string bin = run.binary;
    argv.push_back(bin.data());
    std::vector<std::string> args = run.args;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    pid_t pid;
    int rc = posix_spawn(&pid, bin.c_str(), &fa, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) throw std::runtime_error("cannot start " + bin);
    int st = 0;
    waitpid(pid, &st, 0);
    ToolResult r;
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    // The files are read only after waitpid, once the child has ended and written all it will.
    if (run.stdoutPath.empty()) r.out = readFileString(outPath);
    r.err = readFileString(errPath);
    return r;
}

ToolResult runTool(const std::string& home, const std::string& input, std::vector<std::string> args) {
    ToolRun run;
    run.home = home;
    run.input = input;
    run.args = std::move(args);
    return runTool(run);
}

ToolResult runToolWithStdinFrom(const std::string& home, const std::string& stdinPath) {
    ToolRun run;
    run.home = home;
    run.stdinPath = stdinPath;
    return runTool(run);
}

std::string makeHome(const std::string& dir, const std::vector<unsigned char>& ring) {
    std::filesystem::create_directories(dir + "/.gnupg");
    writeFile(dir + "/.gnupg/secring.gpg", std::vector<std::uint8_t>(ring.begin(), ring.end()));
    return dir;
}

}  // namespace mailunwrap::test
