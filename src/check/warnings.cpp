/*
 * Builds the warnings about how a ring file is kept. thisHost records the effective user ID and
 * the version of the gpg on PATH, found by running it with --version and reading its standard
 * output through a pipe. ringWarnings takes that Host and appends warnings in a fixed order: the
 * root warning first, then the ring, then its folder (both through checkPath), then the migration
 * marker. checkPath uses lstat to catch a symbolic link, then judges the owner and mode of
 * whatever the path resolves to. A path that does not exist adds nothing.
 */
#include "check/warnings.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <pwd.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

// Declared here so that posix_spawnp can give the child this process's own environment.
extern char** environ;

namespace mailunwrap::check {

namespace {

// Keeps the permission, setuid, setgid and sticky bits and drops the file type, so 0100644 prints
// as 0644 and 01777 as 1777.
std::string octalMode(mode_t mode) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "%04o", static_cast<unsigned>(mode & 07777));
    return buf;
}

// Falls back to the bare number, e.g. user ID 1000, when the user database has no entry.
std::string userName(uid_t uid) {
    const passwd* pw = ::getpwuid(uid);
    std::string id = "user ID " + std::to_string(uid);
    return pw && pw->pw_name ? id + " (" + pw->pw_name + ")" : id;
}

// ring.gpg gives ".", /ring.gpg gives "/", and /h/.gnupg/secring.gpg gives /h/.gnupg.
std::string folderOf(const std::string& path) {
    std::string::size_type slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

std::string baseName(const std::string& path) {
    std::string::size_type slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Major and minor version of "2.2.40" and the like.
bool atLeast21(const std::string& version) {
    // Only the major number is required; a missing minor stays 0. So 3 counts, 2.2.40 gives 2 and
    // 2 (true), and 2.0.30 gives false.
    int major = 0, minor = 0;
    if (std::sscanf(version.c_str(), "%d.%d", &major, &minor) < 1) return false;
    return major > 2 || (major == 2 && minor >= 1);
}

std::optional<std::string> versionOf(const char* program) {
    int fds[2];
    // O_CLOEXEC keeps both pipe ends out of the child; the dup2 action below gives the child the
    // write end as its standard output.
    if (::pipe2(fds, O_CLOEXEC) != 0) return std::nullopt;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    // Only standard output is captured; standard input and error go to /dev/null.
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    char* argv[] = {const_cast<char*>(program), const_cast<char*>("--version"), nullptr};
    pid_t pid;
    int rc = posix_spawnp(&pid, program, &fa, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&fa);
    ::close(fds[1]);
    std::string out;
    if (rc == 0) {
        char buf[4096];
        ssize_t n;
        // The parent's write end is already closed, so end of file comes when the child's output
        // ends. Reads cut short by a signal are retried. Output past about 64 KiB is read and
        // dropped, so the child cannot block on a full pipe.
        while ((n = ::read(fds[0], buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR))
            if (n > 0 && out.size() < 65536) out.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fds[0]);
    // A failed spawn leaves no child to wait for.
    if (rc != 0) return std::nullopt;
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
    // A crash or a nonzero exit counts as no usable gpg.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
    std::string first = out.substr(0, out.find('\n'));
    static const std::string kPrefix = "(GnuPG) ";
    std::string::size_type at = first.find(kPrefix);
    if (at == std::string::npos) return std::nullopt;
    // From "gpg (GnuPG) 2.2.40" this takes 2.2.40; the return then cuts anything after a following
    // space.
    std::string version = first.substr(at + kPrefix.size());
    return version.substr(0, version.find(' '));
}

// Ownership, links and modes of one path. `what` names it in the text.
void checkPath(const std::string& path, const std::string& what, bool isFolder, bool gnupgHome, const Host& host,
               std::vector<Warning>& out) {
    struct stat st;
    // lstat so that a symbolic link is seen as one; a missing path gives no warning.
    if (::lstat(path.c_str(), &st) != 0) return;
    std::string prefix = isFolder ? "folder" : "ring";
    if (S_ISLNK(st.st_mode)) {
        char target[4096];
        // readlink writes no terminating NUL, so only n bytes are taken; a failed read shows the
        // target as ?.
        ssize_t n = ::readlink(path.c_str(), target, sizeof target - 1);
        std::string to = n > 0 ? std::string(target, static_cast<std::size_t>(n)) : std::string("?");
        out.push_back({prefix + "-symlink",
                       what + " " + path + " is a symbolic link (to " + to +
                           "): whoever may change the link or the folders on its way decides which keys are used. "
                           "Put the " +
                           (isFolder ? "folder" : "file") + " itself there."});
        // From here on, owner and mode are those of the link's target; a dangling link stops after
        // the link warning.
        if (::stat(path.c_str(), &st) != 0) return;
    }
    if (st.st_uid != host.euid) {
        out.push_back({prefix + "-owner", what + " " + path + " belongs to " + userName(st.st_uid) + ", not to " +
                                              userName(host.euid) +
                                              " who runs this check; the filter runs as the user the mail is for, "
                                              "and that user should own it."});
    }
    mode_t others = st.st_mode & 077;
    if (isFolder) {
        bool sticky = st.st_mode & S_ISVTX;
        bool writable = st.st_mode & 022;
        // A GnuPG home warns on any group or other bit, e.g. 0750. Any other folder warns only
        // when group or others may write and it is not sticky, so 01777 passes while 0775 warns.
        if (gnupgHome ? others != 0 : (writable && !sticky)) {
            out.push_back({prefix + "-mode", what + " " + path + " has mode " + octalMode(st.st_mode) +
                                                 ": group or others may " +
                                                 (writable ? "put another ring in its place" : "look into it") +
                                                 ". Run: chmod 700 " + path});
        }
    } else if (others & 066) {
        // Execute bits alone pass. 0640 gives "read it" plus the clause about mail, 0620 gives
        // "write it", and 0660 gives "read and write it".
        std::string may = (others & 044) ? (others & 022) ? "read and write it" : "read it" : "write it";
        out.push_back({prefix + "-mode", what + " " + path + " has mode " + octalMode(st.st_mode) +
                                             ": group or others may " + may +
                                             (others & 044 ? ", and with it all mail encrypted to its keys" : "") +
                                             ". Run: chmod 600 " + path});
    }
}

}  // namespace

std::optional<std::string> installedGpgVersion() {
    // gpg2 is tried only when gpg cannot be run, exits nonzero or prints no "(GnuPG) " prefix.
    if (auto v = versionOf("gpg")) return v;
    return versionOf("gpg2");
}

Host thisHost() {
    Host h;
    h.euid = ::geteuid();
    h.gpgVersion = installedGpgVersion();
    return h;
}

std::vector<Warning> ringWarnings(const std::string& ringPath, const Host& host) {
    std::vector<Warning> out;
    if (host.euid == 0)
        out.push_back({"root",
                       "This check runs as root. The filter runs as the user the mail is for; check as "
                       "that user (su USER -c mailunwrap-check), so that the same files and rights count."});
    std::string folder = folderOf(ringPath);
    // Whether the folder is named .gnupg decides which folder mode rule checkPath applies.
    bool gnupgHome = baseName(folder) == ".gnupg";
    checkPath(ringPath, "The ring", false, gnupgHome, host, out);
    checkPath(folder, "The folder", true, gnupgHome, host, out);

    struct stat st;
    // The marker matters only for a ring named secring.gpg that exists (stat follows links) and
    // when the gpg version is known to be 2.1 or later.
    if (baseName(ringPath) == "secring.gpg" && ::stat(ringPath.c_str(), &st) == 0 && host.gpgVersion &&
        atLeast21(*host.gpgVersion)) {
        std::string marker = folder + "/.gpg-v21-migrated";
        // lstat: a marker that is itself a link counts as present, even when it points nowhere.
        if (::lstat(marker.c_str(), &st) != 0) {
            out.push_back(
                {"gpg-migration", marker + " is missing. GnuPG " + *host.gpgVersion +
                                      " is installed, and GnuPG 2.1 and later import secring.gpg into their own key "
                                      "store the first time they run with this folder as their home, unless that file "
                                      "exists: your everyday gpg would then hold a copy of these keys without a "
                                      "passphrase. Run: touch " +
                                      marker +
                                      " (if gpg has run since the ring was written, look with gpg -K for such a copy "
                                      "and delete or protect it)."});
        }
    }
    return out;
}

}  // namespace mailunwrap::check
