/*
 * Parses and prints Content-Type style values. MediaType::parse reads type, '/' and subtype from a
 * HeaderTokenizer, then hands the same tokenizer to ParameterList::parse, so the parameters must
 * follow directly. Output runs the other way: toString writes the base type, then appendTo writes
 * each item, quoting it with quoteParameterValue and folding long values with appendFolded. A
 * running column count is passed along so all of them keep to one 76-column limit. Matching
 * compares only primary type and subtype.
 */
#include "mime/media_type.h"

#include "base/ascii.h"
#include "base/failures.h"
#include "mime/header_block.h"
#include "mime/header_tokenizer.h"

namespace mailunwrap {

namespace {

constexpr std::size_t kLineLimit = 76;

std::string quotedItem(const HeaderToken& t) { return "\"" + t.value + "\""; }

bool isBlank(char c) { return c == ' ' || c == '\t'; }

// Appends value starting at column used, breaking before a space or tab so
// that lines keep within the limit where such a break point exists. Returns
// the column reached.
std::size_t appendFolded(std::string& out, std::string_view value, std::size_t used) {
    // Trailing blanks and line breaks are cut first, so no fold or stray CR LF lands at the end of
    // the value.
    std::size_t end = value.size();
    while (end > 0 && (isBlank(value[end - 1]) || value[end - 1] == '\r' || value[end - 1] == '\n')) --end;
    value = value.substr(0, end);
    while (used + value.size() > kLineLimit) {
        // Last break point (start of a run of blanks) within the limit,
        // else the first one beyond it.
        std::size_t brk = std::string_view::npos;
        // Starting at 1 means a blank at index 0 is never a break point. After a break the rest
        // begins with its blank, so the next pass cannot break there again. Example: used 70,
        // value "abc def ghi": i=3 gives 73 and is kept; i=7 gives 77, which is too far, so "abc"
        // ends the line and " def ghi" starts the next.
        for (std::size_t i = 1; i < value.size(); ++i) {
            if (!isBlank(value[i]) || isBlank(value[i - 1])) continue;
            if (brk != std::string_view::npos && used + i > kLineLimit) break;
            brk = i;
            if (used + i > kLineLimit) break;
        }
        // With no blank to break at, the rest is written whole even if it runs past the limit.
        if (brk == std::string_view::npos) break;
        out.append(value.substr(0, brk));
        out += "\r\n";
        value = value.substr(brk);
        used = 0;
    }
    out.append(value);
    return used + value.size();
}

}  // namespace

std::string quoteParameterValue(std::string_view value) {
    static constexpr std::string_view kSpecials = "()<>@,;:\\\"[]/?=";
    // An empty value is quoted so that something follows '='.
    bool needsQuotes = value.empty();
    bool needsEscapes = false;
    for (std::size_t i = 0; i < value.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(value[i]);
        // An LF that follows a CR is left as it is. A CR, a lone LF, a quote or a backslash gets a
        // backslash, and each of these also sets needsQuotes.
        if (c == '"' || c == '\\' || c == '\r' || (c == '\n' && (i == 0 || value[i - 1] != '\r'))) needsEscapes = true;
        if (c == ' ' || c < 0x20 || c > 0x7E || kSpecials.find(static_cast<char>(c)) != std::string_view::npos)
            needsQuotes = true;
    }
    // Example: text stays text; a b becomes "a b"; x"y becomes "x\"y".
    if (!needsQuotes) return std::string(value);
    std::string out;
    out.reserve(value.size() + 2);
    out += '"';
    for (std::size_t i = 0; i < value.size(); ++i) {
        char c = value[i];
        if (needsEscapes && (c == '"' || c == '\\' || c == '\r' || (c == '\n' && (i == 0 || value[i - 1] != '\r'))))
            out += '\\';
        out += c;
    }
    out += '"';
    return out;
}

std::optional<std::string> ParameterList::get(std::string_view name) const {
    // Names are stored lower-cased, so the lookup lower-cases its argument before the linear scan.
    std::string key = lowerAscii(std::string(name));
    for (const auto& [n, v] : items_)
        if (n == key) return v;
    return std::nullopt;
}

void ParameterList::set(std::string_view name, std::string value) {
    std::string key = lowerAscii(std::string(name));
    // A repeated name keeps its first position and takes the newest value.
    for (auto& item : items_) {
        if (item.first == key) {
            item.second = std::move(value);
            return;
        }
    }
    items_.emplace_back(std::move(key), std::move(value));
}

void ParameterList::parse(HeaderTokenizer& tokens) {
    using T = HeaderToken::Type;
    for (;;) {
        HeaderToken t = tokens.next();
        if (t.type == T::End) return;
        // Each item must open with ';'; anything else after the subtype or after a value fails.
        if (t.type != T::Special || t.value != ";") throw HeaderSyntaxFailure("Expected ';', got " + quotedItem(t));
        t = tokens.next();
        if (t.type == T::End) return;  // a trailing ';' is accepted
        if (t.type != T::Atom) throw HeaderSyntaxFailure("Expected parameter name, got " + quotedItem(t));
        std::string name = lowerAscii(std::move(t.value));
        t = tokens.next();
        if (t.type != T::Special || t.value != "=") throw HeaderSyntaxFailure("Expected '=', got " + quotedItem(t));
        t = tokens.next();
        if (t.type != T::Atom && t.type != T::QuotedString)
            throw HeaderSyntaxFailure("Expected parameter value, got " + quotedItem(t));
        set(name, std::move(t.value));
    }
}

void ParameterList::appendTo(std::string& out, std::size_t used) const {
    for (const auto& [name, value] : items_) {
        out += "; ";
        used += 2;
        std::string quoted = quoteParameterValue(value);
        // If name=value would pass the limit, the line is folded before the name with CR LF and a
        // tab, counted as 8 columns.
        if (used + name.size() + 1 + quoted.size() > kLineLimit) {
            out += "\r\n\t";
            used = 8;
        }
        out += name;
        out += '=';
        used += name.size() + 1;
        // Only a value too long for the rest of the line is folded, and only at its blanks.
        if (used + quoted.size() > kLineLimit) {
            used = appendFolded(out, quoted, used);
        } else {
            out += quoted;
            used += quoted.size();
        }
    }
}

MediaType MediaType::parse(std::string_view text) {
    using T = HeaderToken::Type;
    HeaderTokenizer tokens(text);
    HeaderToken t = tokens.next();
    if (t.type != T::Atom) throw HeaderSyntaxFailure("Expected MIME type, got " + t.value);
    std::string primary = std::move(t.value);
    t = tokens.next();
    if (t.type != T::Special || t.value != "/") throw HeaderSyntaxFailure("Expected '/', got " + t.value);
    t = tokens.next();
    if (t.type != T::Atom) throw HeaderSyntaxFailure("Expected MIME subtype, got " + t.value);
    MediaType type(std::move(primary), std::move(t.value));
    type.params_.parse(tokens);
    return type;
}

std::optional<MediaType> MediaType::tryParse(std::string_view text) {
    try {
        return parse(text);
    } catch (const HeaderSyntaxFailure&) {
        return std::nullopt;
    }
}

bool MediaType::match(const MediaType& candidate) const {
    if (!equalsIgnoreAsciiCase(primary_, candidate.primary_)) return false;
    if ((!sub_.empty() && sub_[0] == '*') || (!candidate.sub_.empty() && candidate.sub_[0] == '*')) return true;
    return equalsIgnoreAsciiCase(sub_, candidate.sub_);
}

bool MediaType::match(std::optional<std::string_view> candidate) const {
    if (!candidate) return false;
    std::optional<MediaType> parsed = tryParse(*candidate);
    return parsed && match(*parsed);
}

std::string MediaType::toString() const {
    std::string out = primary_;
    out += '/';
    out += sub_;
    // The field name "Content-Type: " takes the first 14 columns.
    params_.appendTo(out, 14 + out.size());
    return out;
}

}  // namespace mailunwrap
