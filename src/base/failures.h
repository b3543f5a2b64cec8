// Failure types of mailunwrap. Every failure names its kind; the report
// written by main is the kind, ": " and the message when there is one, and,
// for a MIME failure that wraps another, the wrapped failure's report.
#pragma once

#include <exception>
#include <memory>
#include <optional>
#include <string>

namespace mailunwrap {

// Base of every failure: also the general run-time failure.
class Failure : public std::exception {
public:
    Failure() = default;
    explicit Failure(std::string message) : message_(std::move(message)) {}

    // Stable qualified name of the kind, as printed in reports.
    virtual const char* kind() const noexcept { return "mailunwrap::RuntimeFailure"; }
    const std::optional<std::string>& message() const noexcept { return message_; }
    // One-line report without the final line break (a wrapped failure adds
    // further lines).
    virtual std::string report() const;
    const char* what() const noexcept override;

private:
    std::optional<std::string> message_;
    mutable std::string what_;
};

// Name and Base are class names, which cannot be parenthesized.
// NOLINTBEGIN(bugprone-macro-parentheses)
#define MAILUNWRAP_FAILURE(Name, Base)                                              \
    class Name : public Base {                                                      \
    public:                                                                         \
        using Base::Base;                                                           \
        const char* kind() const noexcept override { return "mailunwrap::" #Name; } \
    };
// NOLINTEND(bugprone-macro-parentheses)

// General run-time failure: any other error of the run-time environment.
MAILUNWRAP_FAILURE(RuntimeFailure, Failure)
// An input or output error, or malformed data found while a stream is read.
MAILUNWRAP_FAILURE(IOFailure, Failure)
// The data ends too early.
MAILUNWRAP_FAILURE(EndOfInputFailure, IOFailure)
// A file cannot be opened.
MAILUNWRAP_FAILURE(FileNotFoundFailure, IOFailure)
// MIME content does not decode.
MAILUNWRAP_FAILURE(TransferDecodingFailure, IOFailure)
// An OpenPGP processing error.
MAILUNWRAP_FAILURE(OpenPgpFailure, Failure)
// A session key fails its checksum.
MAILUNWRAP_FAILURE(KeyValidationFailure, OpenPgpFailure)
// Encrypted data too long for the key.
MAILUNWRAP_FAILURE(DataLengthFailure, Failure)
// An operation given a value of the wrong kind.
MAILUNWRAP_FAILURE(ArgumentFailure, Failure)
// Key parameters that are refused.
MAILUNWRAP_FAILURE(InvalidStateFailure, Failure)
// An object of an unexpected kind.
MAILUNWRAP_FAILURE(TypeMismatchFailure, Failure)
// An absent object used; carries no message.
MAILUNWRAP_FAILURE(NullReferenceFailure, Failure)
// A position outside a sequence.
MAILUNWRAP_FAILURE(IndexFailure, Failure)

// Any MIME error other than a header syntax failure; it may wrap the failure
// that caused it.
class MimeFailure : public Failure {
public:
    using Failure::Failure;
    MimeFailure(std::string message, const Failure& cause);
    const char* kind() const noexcept override { return "mailunwrap::MimeFailure"; }
    std::string report() const override;
    // The wrapped failure's report, if any.
    const std::optional<std::string>& nestedReport() const noexcept { return nested_; }

private:
    std::optional<std::string> nested_;
};

// A MIME header value (a media type) does not parse.
MAILUNWRAP_FAILURE(HeaderSyntaxFailure, MimeFailure)

#undef MAILUNWRAP_FAILURE

}  // namespace mailunwrap
