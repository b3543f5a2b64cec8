#include "check/check_fixtures.h"

#include <filesystem>

#include <sys/stat.h>

#include "support/pgp_mime_builder.h"

namespace mailunwrap::test {

std::string tidyHome(const std::string& dir, const Bytes& ring) {
    std::filesystem::create_directories(dir + "/.gnupg");
    ::chmod((dir + "/.gnupg").c_str(), 0700);
    writeFile(dir + "/.gnupg/secring.gpg", ring);
    ::chmod((dir + "/.gnupg/secring.gpg").c_str(), 0600);
    writeFile(dir + "/.gnupg/.gpg-v21-migrated", std::string());
    return dir;
}

std::string replaceAll(std::string text, const std::string& what, const std::string& with) {
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size()))
        text.replace(at, what.size(), with);
    return text;
}

std::string messageAround(const std::string& fixture) { return pgpMimeMessage(readFileString(dataPath(fixture))); }

}  // namespace mailunwrap::test
