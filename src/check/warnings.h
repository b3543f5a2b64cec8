// Warnings about how the ring file is kept: who may read or replace it,
// who runs the check, and whether GnuPG 2.1 or later would copy it into
// its own key store.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

namespace mailunwrap::check {

struct Warning {
    std::string kind;  // a stable name: "ring-mode", "folder-owner", "root", "gpg-migration", ...
    std::string text;  // what is wrong and what to do, in words
};

// What the warnings depend on besides the files themselves.
struct Host {
    uid_t euid = 0;
    // The version of the gpg found on PATH ("2.2.40"), or absent.
    std::optional<std::string> gpgVersion;
};

// The running process and the gpg on PATH.
Host thisHost();

// Runs `gpg --version` (then `gpg2 --version`) from PATH and returns the
// version of its first line, "gpg (GnuPG) 2.2.40"; absent when neither runs.
std::optional<std::string> installedGpgVersion();

// Checks the ring file at `ringPath` and the folder holding it: a symbolic
// link, an owner other than `host.euid`, a mode that lets group or others
// read or write the ring (or, for a GnuPG home, do anything with the
// folder; for any other folder, write to it unless it is sticky); the check
// running as root; and, for a ring named secring.gpg, a missing
// .gpg-v21-migrated beside it while GnuPG 2.1 or later is installed. A
// file that does not exist gives no warning of its own.
std::vector<Warning> ringWarnings(const std::string& ringPath, const Host& host);

}  // namespace mailunwrap::check
