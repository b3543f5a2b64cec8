/*
 * Drives a real gpg binary from tests. Each Gpg owns a private home made with mkdtemp and set to
 * mode 0700. run writes the input to a numbered file in that home and spawns the program with
 * fixed batch options plus the caller's arguments, with the three standard streams redirected to
 * files. It then reads back `out` and `err` and deletes the three files. The counter keeps calls
 * on one object from sharing file names. Destruction stops the home's agents with gpgconf before
 * removing the directory, and available caches one --version probe per program name.
 */
#include "support/gpg.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <stdexcept>

// environ is declared here so that a copy of the environment can be handed to posix_spawnp.
extern char** environ;

namespace mailunwrap::test {
namespace {

// The file is not checked: a missing file reads as an empty string.
std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void spit(const std::string& path, const std::string& data) {
    std::ofstream out(path, std::ios::binary);
    out.write(data.data(), static_cast<std::streamsize>(data.size()));
    if (!out) throw std::runtime_error("cannot write " + path);
}

// Runs argv[0] (looked up in PATH) with standard input from `inPath` and the
// outputs into files; returns the exit status or -1. The environment gets
// GNUPGHOME=home when home is not empty.
int spawnWait(const std::vector<std::string>& argv, const std::string& home, const std::string& inPath,
              const std::string& outPath, const std::string& errPath) {
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    // The three files are opened in the child before exec, so the parent has no descriptors to
    // close afterwards.
    posix_spawn_file_actions_addopen(&fa, 0, inPath.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&fa, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);

    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        // Any inherited GNUPGHOME is dropped, so the child sees either `home` or none at all,
        // never the caller's value.
        if (std::string(*e).rfind("GNUPGHOME=", 0) != 0) env.emplace_back(*e);
    }
    if (!home.empty()) env.push_back("GNUPGHOME=" + home);
    std::vector<char*> envp, args;
    for (auto& s : env) envp.push_back(s.data());
    envp.push_back(nullptr);
    // posix_spawnp takes non-const char pointers, so argv is copied. env and argCopy must outlive
    // the spawn because envp and args point into them.
    std::vector<std::string> argCopy = argv;
    for (auto& s : argCopy) args.push_back(s.data());
    args.push_back(nullptr);

    pid_t pid = 0;
    int rc = posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) return -1;
    int status = 0;
    // waitpid is retried on EINTR so that a signal does not abandon the child unreaped.
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    // A child killed by a signal reports -1, the same as a failure to start.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

Gpg::Gpg(std::string program) : program_(std::move(program)) {
    // Short name: the agent's socket may live in the home, and socket paths
    // are limited.
    std::string tmpl = (std::filesystem::temp_directory_path() / "mu-gpg-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed in " + tmpl);
    home_ = tmpl;
    // gpg warns about a home that others can read, so access is limited to the owner.
    chmod(home_.c_str(), 0700);
}

Gpg::~Gpg() {
    std::string devnull = "/dev/null";
    // Agents started for this home keep running and may hold sockets inside it, so they are
    // stopped before removal; the result is ignored.
    spawnWait({"gpgconf", "--kill", "all"}, home_, devnull, devnull, devnull);
    std::error_code ec;
    std::filesystem::remove_all(home_, ec);
}

bool Gpg::available(const std::string& program) {
    // Results, failures included, stay cached for the whole process.
    static std::map<std::string, bool> found;
    auto it = found.find(program);
    if (it == found.end()) {
        std::string devnull = "/dev/null";
        it = found.emplace(program, spawnWait({program, "--version"}, "", devnull, devnull, devnull) == 0).first;
    }
    return it->second;
}

GpgResult Gpg::run(const std::vector<std::string>& args, const std::string& input) {
    // Example: the third call on one object uses io2.in, io2.out and io2.err in the home.
    const std::string base = home_ + "/io" + std::to_string(counter_++);
    spit(base + ".in", input);
    // The empty string after --passphrase is the passphrase itself.
    std::vector<std::string> argv{program_, "--batch",       "--no-tty", "--passphrase",
                                  "",       "--trust-model", "always",   "--no-auto-key-locate"};
    // gpg1 has no agent and would only warn about the second option.
    if (program_ != "gpg1") argv.insert(argv.end(), {"--pinentry-mode", "loopback", "--no-auto-key-retrieve"});
    argv.insert(argv.end(), args.begin(), args.end());
    GpgResult r;
    r.status = spawnWait(argv, home_, base + ".in", base + ".out", base + ".err");
    r.out = slurp(base + ".out");
    r.err = slurp(base + ".err");
    std::error_code ec;
    // Removal errors are ignored; leftovers go when the home is removed.
    for (const char* ext : {".in", ".out", ".err"}) std::filesystem::remove(base + ext, ec);
    return r;
}

GpgResult Gpg::importKeyFile(const std::string& path) { return run({"--import", path}); }

GpgResult Gpg::importKey(const std::vector<std::uint8_t>& keyBytes) {
    return run({"--import"}, std::string(keyBytes.begin(), keyBytes.end()));
}

GpgResult Gpg::decrypt(const std::string& data, const std::vector<std::string>& extraArgs) {
    // The arguments are copied so that --decrypt comes after the caller's options.
    std::vector<std::string> args = extraArgs;
    args.push_back("--decrypt");
    return run(args, data);
}

GpgResult Gpg::dearmor(const std::string& armored) { return run({"--dearmor"}, armored); }

GpgResult Gpg::listPackets(const std::string& data) { return run({"--list-packets"}, data); }

}  // namespace mailunwrap::test
