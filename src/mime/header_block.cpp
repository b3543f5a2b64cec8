/*
 * Parses RFC 822 header blocks into HeaderBlock entries and edits them. One template, readFields,
 * joins folded lines into fields. It is driven either by MemoryCursor over a byte array or by
 * StreamCursor, which reads 8 KiB blocks and returns the bytes read past the block. Entries keep
 * the whole field text, and values are cut out after the colon on demand. remove blanks entries
 * instead of erasing them, so set and add can still find their positions.
 */
#include "mime/header_block.h"

#include <algorithm>
#include <cstring>

#include "base/failures.h"
#include "base/streams.h"

namespace mailunwrap {

namespace {

// Space and every control byte count as trim, so " From\t" gives the name "From".
bool isTrimmed(char c) { return static_cast<unsigned char>(c) <= 0x20; }

// Without a colon, the whole trimmed text is the name.
std::string fieldName(std::string_view text) {
    std::size_t colon = text.find(':');
    std::string_view n = colon == std::string_view::npos ? text : text.substr(0, colon);
    std::size_t b = 0, e = n.size();
    while (b < e && isTrimmed(n[b])) ++b;
    while (e > b && isTrimmed(n[e - 1])) --e;
    return std::string(n.substr(b, e - b));
}

enum class LineEnd { None, Break, EndOfData };

// Cursor over bytes in memory.
class MemoryCursor {
public:
    MemoryCursor(const std::uint8_t* data, std::size_t size) : p_(data), end_(data + size), begin_(data) {}
    // Appends the next line (without its line break) to line.
    LineEnd readLine(std::string& line) {
        // None only when no bytes remain, so EndOfData always comes with a non-empty line.
        if (p_ == end_) return LineEnd::None;
        const std::uint8_t* q = p_;
        while (q != end_ && *q != '\r' && *q != '\n') ++q;
        line.append(reinterpret_cast<const char*>(p_), static_cast<std::size_t>(q - p_));
        if (q == end_) {
            p_ = q;
            return LineEnd::EndOfData;
        }
        p_ = q + 1;
        // CR LF is one break; a lone CR also ends a line, so "a\rb" gives two lines.
        if (*q == '\r' && p_ != end_ && *p_ == '\n') ++p_;
        return LineEnd::Break;
    }
    // After a complete block this includes the break of the empty line, so body bytes start at
    // this offset.
    std::size_t consumed() const { return static_cast<std::size_t>(p_ - begin_); }

private:
    const std::uint8_t* p_;
    const std::uint8_t* end_;
    const std::uint8_t* begin_;
};

// Cursor over a stream, reading ahead in blocks.
class StreamCursor {
public:
    explicit StreamCursor(InputStream& in) : in_(in), buf_(kBlock) {}
    LineEnd readLine(std::string& line) {
        bool any = false;
        for (;;) {
            // Lines crossing a block boundary are joined by looping; end of stream with nothing
            // appended gives None.
            if (pos_ == len_ && !fill()) return any ? LineEnd::EndOfData : LineEnd::None;
            any = true;
            const std::uint8_t* start = buf_.data() + pos_;
            const std::uint8_t* end = buf_.data() + len_;
            const std::uint8_t* q = start;
            while (q != end && *q != '\r' && *q != '\n') ++q;
            line.append(reinterpret_cast<const char*>(start), static_cast<std::size_t>(q - start));
            pos_ = static_cast<std::size_t>(q - buf_.data());
            if (q == end) continue;
            ++pos_;
            if (*q == '\r') {
                // A CR as the block's last byte needs the next block to see whether LF follows; at
                // end of stream the CR alone ends the line.
                if (pos_ == len_ && !fill()) return LineEnd::Break;
                if (buf_[pos_] == '\n') ++pos_;
            }
            return LineEnd::Break;
        }
    }
    // Bytes already taken from the stream past the block, which the stream can no longer deliver.
    std::vector<std::uint8_t> rest() const {
        return std::vector<std::uint8_t>(buf_.begin() + static_cast<std::ptrdiff_t>(pos_),
                                         buf_.begin() + static_cast<std::ptrdiff_t>(len_));
    }

private:
    static constexpr std::size_t kBlock = 8192;
    bool fill() {
        pos_ = 0;
        len_ = in_.read(buf_.data(), buf_.size());
        return len_ != 0;
    }
    InputStream& in_;
    std::vector<std::uint8_t> buf_;
    std::size_t pos_ = 0;
    std::size_t len_ = 0;
};

// Returns true when the block ended with an empty line.
template <class Cursor>
bool readFields(Cursor& cursor, HeaderBlock& headers) {
    std::string field;
    bool haveField = false;
    std::string line;
    for (;;) {
        line.clear();
        LineEnd end = cursor.readLine(line);
        // An empty line with a break ends the block after storing the pending field; no data at
        // all ends it as incomplete.
        if (end == LineEnd::None || (end == LineEnd::Break && line.empty())) {
            if (haveField) headers.addHeaderLine(std::move(field));
            return end == LineEnd::Break;
        }
        // A SP or TAB line continues the field and is joined with CR LF, so the field text keeps
        // its folding; with no field before it, it starts one.
        if (haveField && (line[0] == ' ' || line[0] == '\t')) {
            field += "\r\n";
            field += line;
        } else {
            if (haveField) headers.addHeaderLine(std::move(field));
            field = std::move(line);
            line = std::string();
            haveField = true;
        }
        // Data ending without a break still stores its last field, but the block counts as
        // incomplete.
        if (end == LineEnd::EndOfData) {
            headers.addHeaderLine(std::move(field));
            return false;
        }
    }
}

}  // namespace

std::string HeaderBlock::Entry::value() const {
    const std::string& t = *text;
    std::size_t colon = t.find(':');
    if (colon == std::string::npos) return t;
    std::size_t i = colon + 1;
    while (i < t.size() && (t[i] == ' ' || t[i] == '\t' || t[i] == '\r' || t[i] == '\n')) ++i;
    return t.substr(i);
}

HeaderBlock HeaderBlock::withPlaceholders(std::initializer_list<std::string_view> names) {
    HeaderBlock h;
    // Placeholders have a name but no text: invisible to look-ups, yet add inserts after them.
    for (std::string_view n : names) h.entries_.push_back(Entry{std::string(n), std::nullopt});
    return h;
}

void HeaderBlock::addHeaderLine(std::string text) {
    std::string name = fieldName(text);
    entries_.push_back(Entry{std::move(name), std::move(text)});
}

std::optional<std::string> HeaderBlock::firstValue(std::string_view name) const {
    for (const Entry& e : entries_)
        if (e.visible() && namesEqual(e.name, name)) return e.value();
    return std::nullopt;
}

std::optional<std::string> HeaderBlock::values(std::string_view name, std::string_view separator) const {
    std::optional<std::string> joined;
    for (const Entry& e : entries_) {
        if (!e.visible() || !namesEqual(e.name, name)) continue;
        if (joined) {
            joined->append(separator);
            joined->append(e.value());
        } else {
            joined = e.value();
        }
    }
    return joined;
}

std::vector<std::pair<std::string, std::string>> HeaderBlock::enumerate() const {
    std::vector<std::pair<std::string, std::string>> out;
    for (const Entry& e : entries_)
        if (e.visible()) out.emplace_back(e.name, e.value());
    return out;
}

void HeaderBlock::remove(std::string_view name) {
    for (Entry& e : entries_)
        if (namesEqual(e.name, name)) e.text.reset();
}

void HeaderBlock::set(std::string_view name, std::string_view value) {
    // The first entry of the name, blanked or visible, takes the value.
    auto first =
        std::find_if(entries_.begin(), entries_.end(), [&](const Entry& e) { return namesEqual(e.name, name); });
    if (first == entries_.end()) {
        add(name, value);
        return;
    }
    // The text up to the colon is kept, so "content-type: a" set to "b" becomes "content-type: b"
    // with its spelling.
    std::size_t colon = first->text ? first->text->find(':') : std::string::npos;
    if (colon != std::string::npos) {
        first->text->resize(colon + 1);
        first->text->push_back(' ');
        first->text->append(value);
    } else {
        std::string t(name);
        t += ": ";
        t += value;
        first->text = std::move(t);
    }
    // Every later entry of the name, blanked or not, is erased, leaving exactly one.
    entries_.erase(std::remove_if(first + 1, entries_.end(), [&](const Entry& e) { return namesEqual(e.name, name); }),
                   entries_.end());
}

void HeaderBlock::add(std::string_view name, std::optional<std::string_view> value) {
    Entry entry{std::string(name), std::nullopt};
    if (value) {
        std::string t(name);
        t += ": ";
        t += *value;
        entry.text = std::move(t);
    }
    // Searching from the end puts the new field right after the last entry of its name,
    // placeholders included, else at the end.
    for (std::size_t i = entries_.size(); i > 0; --i) {
        if (namesEqual(entries_[i - 1].name, name)) {
            entries_.insert(entries_.begin() + static_cast<std::ptrdiff_t>(i), std::move(entry));
            return;
        }
    }
    entries_.push_back(std::move(entry));
}

ParsedHeaders parseHeaderBlock(const std::uint8_t* data, std::size_t size) {
    ParsedHeaders out;
    MemoryCursor cursor(data, size);
    out.complete = readFields(cursor, out.headers);
    out.consumed = cursor.consumed();
    return out;
}

StreamHeaders readHeaderBlock(InputStream& in) {
    StreamHeaders out;
    StreamCursor cursor(in);
    try {
        out.complete = readFields(cursor, out.headers);
    } catch (const IOFailure& e) {
        throw MimeFailure("Error in input stream", e);
    }
    out.rest = cursor.rest();
    return out;
}

}  // namespace mailunwrap
