// Media type values (RFC 2045 section 5.1): primary type, subtype and an
// ordered parameter list. RFC 2231 parameter forms are not decoded.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace mailunwrap {

class HeaderTokenizer;

// Parameters in order of first appearance; names lower-cased; setting a
// name again replaces its value in place.
class ParameterList {
public:
    std::optional<std::string> get(std::string_view name) const;
    void set(std::string_view name, std::string value);
    const std::vector<std::pair<std::string, std::string>>& items() const { return items_; }
    bool empty() const { return items_.empty(); }

    // Reads `; name=value` items up to the end of the text. Raises
    // HeaderSyntaxFailure naming what was expected and what was found.
    void parse(HeaderTokenizer& tokens);
    // Appends the items as `; name=value`, quoting values that need it and
    // folding lines at 76 columns; used is the column reached so far.
    void appendTo(std::string& out, std::size_t used) const;

private:
    std::vector<std::pair<std::string, std::string>> items_;
};

class MediaType {
public:
    MediaType(std::string primaryType, std::string subType)
        : primary_(std::move(primaryType)), sub_(std::move(subType)) {}

    // Raises HeaderSyntaxFailure when the text breaks the syntax.
    static MediaType parse(std::string_view text);
    // Absent instead of a failure.
    static std::optional<MediaType> tryParse(std::string_view text);

    const std::string& primaryType() const { return primary_; }
    const std::string& subType() const { return sub_; }
    std::string baseType() const { return primary_ + "/" + sub_; }
    std::optional<std::string> parameter(std::string_view name) const { return params_.get(name); }
    void setParameter(std::string_view name, std::string value) { params_.set(name, std::move(value)); }
    const ParameterList& parameters() const { return params_; }

    // This value taken as a constant matched against a candidate: primary
    // types equal ignoring case; a subtype starting with "*" on either side
    // matches any; otherwise subtypes equal ignoring case. Parameters are
    // ignored.
    bool match(const MediaType& candidate) const;
    // A candidate text that is absent or does not parse does not match.
    bool match(std::optional<std::string_view> candidate) const;

    // "type/subtype; name=value..." as written into a Content-Type field,
    // folded to fit 76-column lines after the field name.
    std::string toString() const;

private:
    std::string primary_;
    std::string sub_;
    ParameterList params_;
};

// Quotes a parameter value when it needs it (RFC 2045 tspecials, space,
// control or non-ASCII bytes, or empty).
std::string quoteParameterValue(std::string_view value);

}  // namespace mailunwrap
