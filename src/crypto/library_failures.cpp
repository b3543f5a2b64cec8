#include "crypto/library_failures.h"

#include <new>
#include <string>

#include <botan/exceptn.h>
#include <openssl/err.h>

#include "base/failures.h"

namespace mailunwrap::crypto_detail {

namespace {

[[noreturn]] void raise(Refusal refusal, const char* context, const std::string* reason) {
    std::string message = context ? context : refusal == Refusal::kKey ? "private key refused" : "";
    if (reason) message += (message.empty() ? "" : ": ") + *reason;
    if (refusal == Refusal::kKey) throw InvalidStateFailure(message);
    throw RuntimeFailure(message);
}

}  // namespace

void rethrowTranslated(Refusal refusal, const char* context) {
    try {
        throw;
    } catch (const Botan::Exception& e) {
        const std::string reason = e.what();
        raise(refusal, context, &reason);
    }
}

void acceptLibraryRefusal() {
    try {
        throw;
    } catch (const Botan::Exception&) {}
}

void raiseOpenSslFailure(Refusal refusal, const char* context) {
    bool outOfMemory = false;
    std::string reason;
    for (unsigned long e = ERR_get_error(); e != 0; e = ERR_get_error()) {
        if (ERR_GET_REASON(e) == ERR_R_MALLOC_FAILURE) outOfMemory = true;
        if (reason.empty()) {
            const char* text = ERR_reason_error_string(e);
            reason = text != nullptr ? text : "error " + std::to_string(ERR_GET_REASON(e));
        }
    }
    if (outOfMemory) throw std::bad_alloc();
    raise(refusal, context, reason.empty() ? nullptr : &reason);
}

}  // namespace mailunwrap::crypto_detail
