// The one place where what the crypto libraries raise or report becomes a
// failure of ours. The code of this folder calls Botan inside underLibrary
// and turns OpenSSL's error queue into a failure with raiseOpenSslFailure;
// no exception of either library leaves the folder.
#pragma once

#include <utility>

namespace mailunwrap::crypto_detail {

// What a refusal by a library means where it happens.
enum class Refusal {
    // Key numbers the library does not work with: InvalidStateFailure
    // "private key refused: <the library's reason>".
    kKey,
    // Anything else: RuntimeFailure "<context>: <the library's reason>", or
    // the reason alone without a context.
    kRuntime,
};

// Inside a catch block: raises the failure for the exception being handled.
// An exception of a library becomes the failure `refusal` names;
// std::bad_alloc, our own failures and anything else pass unchanged.
[[noreturn]] void rethrowTranslated(Refusal refusal, const char* context = nullptr);

// Runs f; exceptions of the libraries become failures (rethrowTranslated).
template <class F>
decltype(auto) underLibrary(Refusal refusal, F&& f) {
    try {
        return std::forward<F>(f)();
    } catch (...) {
        rethrowTranslated(refusal);
    }
}

// Inside a catch block: returns when the exception being handled is a
// library's refusal, which the caller then answers itself; raises anything
// else again.
void acceptLibraryRefusal();

// Empties OpenSSL's error queue and raises what it held: std::bad_alloc when
// the library ran out of memory, else the failure `refusal` names, with
// `context` and the first reason the library gave.
[[noreturn]] void raiseOpenSslFailure(Refusal refusal, const char* context);

}  // namespace mailunwrap::crypto_detail
