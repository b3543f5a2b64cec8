/*
 * Splits a structured header value into tokens on demand, advancing pos_ over the view. Each
 * next() skips whitespace and comments, then returns one quoted string, special or atom. The
 * specials set decides where atoms end, and control bytes and bytes 0x7F and above are always
 * specials.
 */
#include "mime/header_tokenizer.h"

#include "base/failures.h"

namespace mailunwrap {

bool HeaderTokenizer::isSpecial(unsigned char c) const {
    return c < 0x20 || c >= 0x7F || specials_.find(static_cast<char>(c)) != std::string_view::npos;
}

HeaderToken HeaderTokenizer::next() {
    const std::size_t n = text_.size();
    for (;;) {
        while (pos_ < n && (text_[pos_] == ' ' || text_[pos_] == '\t' || text_[pos_] == '\r' || text_[pos_] == '\n'))
            ++pos_;
        if (pos_ >= n) return {HeaderToken::Type::End, "null"};
        if (text_[pos_] != '(') break;
        // Comment: skipped, nesting counted, backslash quotes the next byte.
        std::size_t depth = 1;
        ++pos_;
        // "(a(b)c)" takes depth to 2, then back to 0; a backslash skips the next byte, so "\)"
        // does not close.
        while (pos_ < n && depth > 0) {
            char c = text_[pos_++];
            if (c == '\\') {
                if (pos_ < n) ++pos_;
            } else if (c == '(') {
                ++depth;
            } else if (c == ')') {
                --depth;
            }
        }
        // The text ended inside a comment.
        if (depth != 0) throw HeaderSyntaxFailure("Unbalanced comments");
    }

    const unsigned char c = static_cast<unsigned char>(text_[pos_]);
    if (c == '"') {
        ++pos_;
        std::string value;
        while (pos_ < n) {
            char q = text_[pos_++];
            if (q == '"') return {HeaderToken::Type::QuotedString, std::move(value)};
            if (q == '\\') {
                // A trailing backslash ends the text inside the string, which is then unbalanced.
                if (pos_ >= n) break;
                value += text_[pos_++];
            } else if (q == '\r' && pos_ < n && text_[pos_] == '\n') {
                ++pos_;  // folded line: the line break is not part of the value
            } else {
                value += q;
            }
        }
        throw HeaderSyntaxFailure("Unbalanced quoted string");
    }
    if (isSpecial(c)) {
        ++pos_;
        return {HeaderToken::Type::Special, std::string(1, static_cast<char>(c))};
    }
    const std::size_t start = pos_;
    while (pos_ < n) {
        unsigned char a = static_cast<unsigned char>(text_[pos_]);
        // Atoms also stop at space, "(" and a double quote even when a custom specials set omits
        // them.
        if (a == ' ' || a == '(' || a == '"' || isSpecial(a)) break;
        ++pos_;
    }
    return {HeaderToken::Type::Atom, std::string(text_.substr(start, pos_ - start))};
}

}  // namespace mailunwrap
