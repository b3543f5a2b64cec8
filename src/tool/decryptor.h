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

class MimeMessage;
class MimeBodyPart;
enum class EnvelopeRejection;
struct ArmoredPayload;
struct OpenedEntry;
struct UnpackedPlaintext;

// Looks on while decrypt runs, for a program that explains its outcome
// (mailunwrap-check). Each step is told once it has run; a step that raises
// a failure tells nothing. The filter itself watches nothing.
class DecryptWatcher {
public:
    virtual ~DecryptWatcher() = default;
    // The envelope check: the payload part, or nullptr and the check that
    // failed.
    virtual void envelopeChecked(const MimeMessage& /*message*/, const MimeBodyPart* /*payload*/,
                                 EnvelopeRejection /*why*/) {}
    // The payload read up to its session-key packets, or nullptr when
    // neither of its first two objects is an encrypted-data list.
    virtual void payloadRead(const ArmoredPayload* /*payload*/) {}
    // The entry a key opened, or nullptr when no key opened any.
    virtual void sessionKeyRecovered(const OpenedEntry* /*opened*/) {}
    // The unpacked plaintext, or nullptr when the decrypted data is not what
    // an OpenPGP sender writes.
    virtual void plaintextUnpacked(const UnpackedPlaintext* /*unpacked*/) {}
};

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
    // Takes rings loaded already.
    explicit Decryptor(PGPSecretKeyRingCollection rings) : skrc(std::move(rings)) {}

    // Decrypts the message read from `in` and writes the rebuilt message to
    // `out`. False (nothing written) when the message is not one this tool
    // decrypts; failures propagate. `watcher`, when given, is told each step.
    bool decrypt(InputStream& in, OutputStream& out, DecryptWatcher* watcher = nullptr) const;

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
