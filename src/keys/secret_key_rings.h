// The user's secret key ring file: where it is, and loading it whole into
// a PGPSecretKeyRingCollection.
#pragma once

#include <memory>
#include <string>

#include "openpgp/pgp_object_factory.h"
#include "openpgp/pgp_secret_key_ring_collection.h"

namespace mailunwrap {

// The home directory followed directly by "/.gnupg/secring.gpg". The home
// directory is $HOME; when HOME is unset or empty, the one the password
// database gives for the real user ID. With neither, FileNotFoundFailure.
std::string secretKeyRingPath();

// Reads every transferable secret key of the file at `path`. A later ring
// with the primary key ID of an earlier one replaces it. Failures:
// FileNotFoundFailure "<path> (<system reason>)" when the file cannot be
// opened, and "<path> (Is a directory)" or "<path> (Not a regular file)"
// for anything but a regular file (a FIFO, a socket, a device), found
// without waiting for a writer; OpenPgpFailure "<type> found where PGPSecretKeyRing expected" for
// any other top-level object; whatever the packet reader raises for
// malformed data. The file is closed on every path; a failure to close it
// replaces any other failure.
PGPSecretKeyRingCollection loadSecretKeyRings(const std::string& path);

// The next top-level object of a ring file, which must be a transferable
// secret key: nullptr at the end of the data; OpenPgpFailure "<type> found
// where PGPSecretKeyRing expected" for any other object.
std::unique_ptr<PGPSecretKeyRing> nextSecretKeyRing(PGPObjectFactory& factory);

}  // namespace mailunwrap
