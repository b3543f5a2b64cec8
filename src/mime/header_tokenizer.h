// RFC 822 / RFC 2045 tokenizer for structured header values: atoms, quoted
// strings, single-character specials; comments are skipped. Nested comments
// are tracked with a counter, so no input depth can exhaust the stack.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace mailunwrap {

struct HeaderToken {
    enum class Type { Atom, QuotedString, Special, End };
    Type type = Type::End;
    // Atom text, unescaped quoted-string content, or the one special
    // character. "null" for End, the way failure messages name it.
    std::string value;
};

class HeaderTokenizer {
public:
    // The MIME "tspecials" of RFC 2045 section 5.1 (with space and tab).
    static constexpr std::string_view kMimeSpecials = "()<>@,;:\\\"\t []/?=";

    explicit HeaderTokenizer(std::string_view text, std::string_view specials = kMimeSpecials)
        : text_(text), specials_(specials) {}

    // The next token. Raises HeaderSyntaxFailure "Unbalanced comments" or
    // "Unbalanced quoted string" when the text ends inside one of them.
    HeaderToken next();

private:
    bool isSpecial(unsigned char c) const;

    std::string_view text_;
    std::string_view specials_;
    std::size_t pos_ = 0;
};

}  // namespace mailunwrap
