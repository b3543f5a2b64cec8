#include "tool/decryptor.h"

#include <unistd.h>
#include <csignal>
#include <new>
#include <optional>
#include <string>

#include "base/failures.h"
#include "crypto/secure_bytes.h"
#include "keys/secret_key_rings.h"
#include "mime/media_type_constants.h"
#include "openpgp/pbe_secret_key_decryptor.h"
#include "pgpmime/armored_payload.h"
#include "pgpmime/envelope.h"
#include "pgpmime/plaintext_unpacker.h"
#include "pgpmime/session_key_recovery.h"
#include "rebuild/fixed_id_message.h"
#include "rebuild/message_rebuild.h"
#include "rebuild/my_command_map.h"

namespace mailunwrap {

bool Decryptor::WORKAROUND = false;
const MediaType& Decryptor::multipart = media_types::multipart();
const MediaType& Decryptor::multipart_encrypted = media_types::multipart_encrypted();
const MediaType& Decryptor::application_pgpencrypted = media_types::application_pgpencrypted();
const MediaType& Decryptor::application_octetstream = media_types::application_octetstream();

void Decryptor::classSetUp() {
    static bool done = false;
    if (done) return;
    WORKAROUND = true;
    if (WORKAROUND) CommandMap::setDefaultCommandMap(std::make_shared<MyCommandMap>());
    done = true;
}

Decryptor::Decryptor() : Decryptor(secretKeyRingPath()) {}

Decryptor::Decryptor(const std::string& ringPath) : skrc(loadSecretKeyRings(ringPath)) {}

bool Decryptor::decrypt(InputStream& in, OutputStream& out, DecryptWatcher* watcher) const {
    FixedIdMessage message(in);
    EnvelopeRejection why;
    const MimeBodyPart* payloadPart = checkEnvelope(message, &why);
    if (watcher) watcher->envelopeChecked(message, payloadPart, why);
    if (!payloadPart) return false;

    std::unique_ptr<ArmoredPayload> payload = readArmoredPayload(openPayload(*payloadPart));
    if (watcher) watcher->payloadRead(payload.get());
    if (!payload) return false;

    PBESecretKeyDecryptor unlocker = BcPBESecretKeyDecryptorBuilder(BcPGPDigestCalculatorProvider()).build("");
    UnlockedKeys keys(unlocker);
    std::optional<OpenedEntry> opened = recoverSessionKey(*payload->list, skrc, keys);
    if (watcher) watcher->sessionKeyRecovered(opened ? &*opened : nullptr);
    if (!opened) return false;

    std::optional<UnpackedPlaintext> unpacked = unpackPlaintext(std::move(opened->plaintext));
    if (watcher) watcher->plaintextUnpacked(unpacked ? &*unpacked : nullptr);
    if (!unpacked) return false;

    return rebuildAndWrite(message, unpacked->plaintext, unpacked->signatures, out);
}

namespace {

// Writes one whole line to standard error; a write that fails leaves
// nowhere to say so.
void writeLine(const char* p, std::size_t n) {
    while (n > 0) {
        ssize_t w = ::write(2, p, n);
        if (w <= 0) return;
        p += w;
        n -= static_cast<std::size_t>(w);
    }
}

// Made without allocating, since memory is what has run out.
constexpr char kOutOfMemory[] = "mailunwrap::OutOfMemory: out of memory\n";

// Reports the failure being handled. Running out of memory while its report
// is made is reported as what it is.
void reportCurrentFailure() noexcept {
    try {
        try {
            throw;
        } catch (const Failure& f) {
            const std::string line = f.report() + "\n";
            writeLine(line.data(), line.size());
        } catch (const std::bad_alloc&) {
            writeLine(kOutOfMemory, sizeof kOutOfMemory - 1);
        } catch (const std::exception& e) {
            // Nothing below should let a foreign exception through; should
            // one arrive all the same, it is still a reported failure, not
            // an abort.
            const std::string line = std::string("mailunwrap::RuntimeFailure: ") + e.what() + "\n";
            writeLine(line.data(), line.size());
        }
    } catch (const std::bad_alloc&) {
        writeLine(kOutOfMemory, sizeof kOutOfMemory - 1);
    }
}

}  // namespace

int Decryptor::main(int, char**) {
    // A reader that goes away must not kill the filter: the failed write is
    // reported and the exit status is 1.
    std::signal(SIGPIPE, SIG_IGN);
    secure_memory::setUpProcess();
    std::optional<FdOutputStream> out;
    try {
        classSetUp();
        out.emplace(1);
        Decryptor decryptor;
        FdInputStream in(0);
        if (!decryptor.decrypt(in, *out)) return 1;
        out->flush();
        return 0;
    } catch (const std::exception&) {
        reportCurrentFailure();
    }
    // What was written before the failure stays written; a failure to write
    // it comes after the one report of the run and is not reported.
    try {
        if (out) out->flush();
    } catch (const Failure&) {
    } catch (const std::bad_alloc&) {}
    return 1;
}

}  // namespace mailunwrap
