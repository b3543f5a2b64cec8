// The ordered header fields of a message or body part. Names are compared
// ignoring ASCII case; one byte is one character. An entry may be blanked:
// it keeps its position and name but is skipped by look-ups, enumeration
// and writing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/ascii.h"

namespace mailunwrap {

class InputStream;

class HeaderBlock {
public:
    struct Entry {
        std::string name;                 // as written, trimmed
        std::optional<std::string> text;  // whole field, absent when blanked
        bool visible() const { return text.has_value(); }
        // Text after the first colon with leading SP, TAB, CR, LF skipped;
        // the whole text when there is no colon. Entry must be visible.
        std::string value() const;
    };

    HeaderBlock() = default;
    // A block that starts with blanked entries for the given names, so that
    // fields added later land in that order (used for new body parts).
    static HeaderBlock withPlaceholders(std::initializer_list<std::string_view> names);

    // Appends one field as read: name taken before the first colon.
    void addHeaderLine(std::string text);

    std::optional<std::string> firstValue(std::string_view name) const;
    // Values of every visible entry with that name joined by separator, or
    // absent when there is none.
    std::optional<std::string> values(std::string_view name, std::string_view separator) const;
    // Every visible entry, in order: (name as written, value).
    std::vector<std::pair<std::string, std::string>> enumerate() const;
    // Blanks every entry with that name.
    void remove(std::string_view name);
    void set(std::string_view name, std::string_view value);
    void add(std::string_view name, std::optional<std::string_view> value);

    const std::vector<Entry>& entries() const { return entries_; }
    std::size_t size() const { return entries_.size(); }

private:
    // Header names compare without regard to ASCII case (RFC 822 §3.4.7).
    static bool namesEqual(std::string_view a, std::string_view b) { return equalsIgnoreAsciiCase(a, b); }

    std::vector<Entry> entries_;
};

// Reads a header block (RFC 822 fields; lines end at LF, CR LF or a lone CR;
// a line starting with SP or TAB continues the previous field) up to and
// including the first empty line, or to the end of the data.
struct ParsedHeaders {
    HeaderBlock headers;
    std::size_t consumed = 0;  // bytes taken, the empty line included
    bool complete = false;     // ended by an empty line, not by the data
};
ParsedHeaders parseHeaderBlock(const std::uint8_t* data, std::size_t size);

// Reads a header block from a stream, leaving the stream just after the
// empty line that ends it (bytes after it are returned in rest, as the
// reader buffers ahead). An I/O failure of the stream becomes the
// MimeFailure "Error in input stream" wrapping it.
struct StreamHeaders {
    HeaderBlock headers;
    bool complete = false;
    std::vector<std::uint8_t> rest;  // bytes read past the block
};
StreamHeaders readHeaderBlock(InputStream& in);

}  // namespace mailunwrap
