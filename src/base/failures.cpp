#include "base/failures.h"

namespace mailunwrap {

std::string Failure::report() const {
    std::string r = kind();
    if (message_) {
        r += ": ";
        r += *message_;
    }
    return r;
}

const char* Failure::what() const noexcept {
    try {
        what_ = report();
        return what_.c_str();
    } catch (...) {
        return kind();
    }
}

MimeFailure::MimeFailure(std::string message, const Failure& cause)
    : Failure(std::move(message)), nested_(cause.report()) {}

std::string MimeFailure::report() const {
    std::string r = Failure::report();
    if (nested_) {
        r += ";\n  nested exception is:\n\t";
        r += *nested_;
    }
    return r;
}

}  // namespace mailunwrap
