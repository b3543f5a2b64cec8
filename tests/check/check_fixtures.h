// Rings and homes for the checker's tests.
#pragma once

#include <string>
#include <vector>

#include "support/files.h"
#include "support/packet_builder.h"

namespace mailunwrap::test {

// A home whose .gnupg (mode 0700) holds `ring` as secring.gpg (mode 0600)
// and the .gpg-v21-migrated marker, so that nothing about how they are
// kept draws a warning.
std::string tidyHome(const std::string& dir, const Bytes& ring);

// Every occurrence of `what` in `text` replaced by `with`.
std::string replaceAll(std::string text, const std::string& what, const std::string& with);

// A whole PGP/MIME message around a gpg-made armored fixture of tests/data.
std::string messageAround(const std::string& fixture);

}  // namespace mailunwrap::test
