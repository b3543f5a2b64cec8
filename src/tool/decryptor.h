// The tool object: loads the user's secret key rings once, then decrypts one
// PGP/MIME message and writes it back out.
#pragma once

#include <string>
#include <vector>

#include "base/copy.h"
#include "base/streams.h"
#include "mime/media_type.h"
#include "openpgp/pgp_secret_key_ring_collection.h"

namespace mailunwrap {

class Decryptor {
public:
    // Class-level settings, made by classSetUp() and never changed after.
    static bool WORKAROUND;
    static const MediaType& multipart;
    static const MediaType& multipart_encrypted;
    static const MediaType& application_pgpencrypted;
    static const MediaType& application_octetstream;

    // The one-time class-level set-up: installs MyCommandMap as the
    // process-wide content-handler registry. Idempotent.
    static void classSetUp();

    // Loads the rings from the user's ring file ($HOME/.gnupg/secring.gpg).
    Decryptor();
    // Loads the rings from `ringPath`.
    explicit Decryptor(const std::string& ringPath);

    // Decrypts the message read from `in` and writes the rebuilt message to
    // `out`. False (nothing written) when the message is not one this tool
    // decrypts; failures propagate.
    bool decrypt(InputStream& in, OutputStream& out) const;

    // Copies `in` into `out` through `buffer` (a new 65536-byte one when
    // empty) and returns the buffer for the next call.
    static std::vector<std::uint8_t> copy(InputStream& in, OutputStream& out, std::vector<std::uint8_t> buffer) {
        return mailunwrap::copy(in, out, std::move(buffer));
    }

    // Process entry: returns the exit status, 0 after a written message and
    // 1 otherwise (with one report on standard error for a failure).
    static int main(int argc, char** argv);

    const PGPSecretKeyRingCollection& keyRings() const { return skrc; }

private:
    PGPSecretKeyRingCollection skrc;
};

}  // namespace mailunwrap
