/*
 * Exercises parseHeaderBlock over a byte buffer and readHeaderBlock over a stream, then the lookup
 * and edit calls on the resulting HeaderBlock. The parsing cases check where the block ends and
 * how CR, LF and CRLF line ends and continuation lines are joined. They also check that the stream
 * reader leaves exactly the bytes after the block for the caller. The editing cases show that
 * removed fields stay behind as blank entries that keep their place, and that set, add and
 * withPlaceholders use those entries to decide where a field lands. The last test feeds a 50 MiB
 * field, 100000 fields and raw control bytes.
 */
#include "mime/header_block.h"

#include <gtest/gtest.h>

#include "base/failures.h"
#include "mime/mime_test_streams.h"

namespace mailunwrap {
namespace {

using test::ChunkedStream;

// An entry with no text (removed, or added without a value) shows as "<blank name>", so its
// position stays visible in comparisons.
std::vector<std::string> texts(const HeaderBlock& h) {
    std::vector<std::string> out;
    for (const auto& e : h.entries()) out.push_back(e.text ? *e.text : "<blank " + e.name + ">");
    return out;
}

ParsedHeaders parse(std::string_view s) {
    return parseHeaderBlock(reinterpret_cast<const std::uint8_t*>(s.data()), s.size());
}

TEST(HeaderBlockRead, LineEndsAndContinuations) {
    struct Case {
        const char* input;
        std::vector<std::string> fields;
        std::size_t consumed;
        bool complete;
    };
    // consumed includes the terminating empty line, 6 + 6 + 2 = 14 in the first row. Without that
    // line, complete is false and consumed covers the whole input. Continuation lines are stored
    // joined with CRLF, whatever line end the input used.
    const Case cases[] = {
        {"A: 1\r\nB: 2\r\n\r\nbody", {"A: 1", "B: 2"}, 14, true},
        {"A: 1\nB: 2\n\nbody", {"A: 1", "B: 2"}, 11, true},
        {"A: 1\rB: 2\r\rbody", {"A: 1", "B: 2"}, 11, true},
        {"A: 1\r\n\tcont\n more\r\n\r\n", {"A: 1\r\n\tcont\r\n more"}, 21, true},
        // A line of blanks continues the field instead of ending the block.
        {"A: 1\n \t \nB: 2\n\n", {"A: 1\r\n \t ", "B: 2"}, 15, true},
        {"A: 1\nB: 2", {"A: 1", "B: 2"}, 9, false},
        {"A: 1\r\n", {"A: 1"}, 6, false},
        {"\r\nA: 1\r\n", {}, 2, true},
        {"", {}, 0, false},
        {"no colon here \n\n", {"no colon here "}, 16, true},
    };
    for (const Case& c : cases) {
        ParsedHeaders p = parse(c.input);
        EXPECT_EQ(texts(p.headers), c.fields) << c.input;
        EXPECT_EQ(p.consumed, c.consumed) << c.input;
        EXPECT_EQ(p.complete, c.complete) << c.input;
        // The stream reader agrees, whatever the read sizes.
        for (std::size_t chunk : {std::size_t{1}, std::size_t{3}, std::size_t{100000}}) {
            ChunkedStream in(c.input, chunk);
            StreamHeaders s = readHeaderBlock(in);
            EXPECT_EQ(texts(s.headers), c.fields) << c.input << " chunk " << chunk;
            // s.rest holds bytes read past the block; together with what is still in the stream
            // they must equal the input from consumed on.
            std::string rest(s.rest.begin(), s.rest.end());
            rest += test::readAll(in);
            EXPECT_EQ(rest, std::string(c.input).substr(c.consumed)) << c.input << " chunk " << chunk;
        }
    }
}

TEST(HeaderBlockRead, NamesAndValues) {
    ParsedHeaders p = parse(" Subject\t:  \t hello  \r\nX-Empty:\r\nFolded:\r\n  next\r\n\r\n");
    auto fields = p.headers.enumerate();
    ASSERT_EQ(fields.size(), 3u);
    // The name is trimmed on both sides, but the value loses only leading whitespace and keeps
    // "hello  ".
    EXPECT_EQ(fields[0], (std::pair<std::string, std::string>{"Subject", "hello  "}));
    EXPECT_EQ(fields[1], (std::pair<std::string, std::string>{"X-Empty", ""}));
    // Leading whitespace and line breaks after the colon are skipped.
    EXPECT_EQ(fields[2], (std::pair<std::string, std::string>{"Folded", "next"}));
    // Lookup ignores the case of the name, but a trailing colon is not stripped, so "subject:"
    // finds nothing.
    EXPECT_EQ(p.headers.firstValue("SUBJECT"), "hello  ");
    EXPECT_EQ(p.headers.firstValue("subject:"), std::nullopt);
}

TEST(HeaderBlockRead, StreamFailureIsWrapped) {
    // One-byte reads with the stream failing at offset 7, inside the second field.
    ChunkedStream in("A: 1\r\nB: 2", 1, 7);
    try {
        readHeaderBlock(in);
        FAIL();
    } catch (const MimeFailure& e) {
        // The stream's IOFailure is kept as the nested cause in the report.
        EXPECT_EQ(e.report(),
                  "mailunwrap::MimeFailure: Error in input stream;\n  nested exception is:\n\t"
                  "mailunwrap::IOFailure: disk on fire");
    }
}

TEST(HeaderBlockLookup, FirstValueAndJoinedValues) {
    HeaderBlock h = parse("Version: 1\r\nversion:2\r\nX: y\r\nVERSION:  3\r\n\r\n").headers;
    EXPECT_EQ(h.firstValue("version"), "1");
    // All same-named fields are joined in block order with the given separator; no match gives
    // nullopt, not an empty string.
    EXPECT_EQ(h.values("Version", " "), "1 2 3");
    EXPECT_EQ(h.values("missing", " "), std::nullopt);
    // All three Version entries are blanked rather than erased, so size still counts 4 while
    // enumerate sees only X.
    h.remove("VERSION");
    EXPECT_EQ(h.firstValue("version"), std::nullopt);
    EXPECT_EQ(h.size(), 4u);  // blanked entries keep their place
    EXPECT_EQ(h.enumerate().size(), 1u);
}

TEST(HeaderBlockEdit, SetKeepsSpellingAndDropsDuplicates) {
    HeaderBlock h = parse("From: a\r\nMessage-ID:\r\n <x@y>\r\nTo: b\r\nmessage-id: <z>\r\n\r\n").headers;
    // The first match keeps its spelling "Message-ID" and gets the new value on one line; the
    // later "message-id" entry is erased, not blanked.
    h.set("Message-Id", "<x@y>");
    EXPECT_EQ(texts(h), (std::vector<std::string>{"From: a", "Message-ID: <x@y>", "To: b"}));

    // A blanked first entry is re-filled under the name as passed.
    HeaderBlock c = parse("content-type: text/plain\r\nSubject: s\r\nContent-Type: a/b\r\n\r\n").headers;
    // Both Content-Type entries become blank; set then refills the first under the passed spelling
    // and drops the second.
    c.remove("Content-Type");
    c.set("Content-Type", "multipart/mixed");
    EXPECT_EQ(texts(c), (std::vector<std::string>{"Content-Type: multipart/mixed", "Subject: s"}));

    // An entry without colon gets a whole new text.
    HeaderBlock n = parse("Odd line\r\n\r\n").headers;
    // The name matches ignoring case, and since the old text has no colon, the passed name is
    // written instead of the old spelling.
    n.set("odd line", "v");
    EXPECT_EQ(texts(n), (std::vector<std::string>{"odd line: v"}));

    // No entry: added at the end.
    n.set("MIME-Version", "1.0");
    EXPECT_EQ(texts(n).back(), "MIME-Version: 1.0");
}

TEST(HeaderBlockEdit, AddGoesAfterLastSameName) {
    HeaderBlock h = parse("Received: 1\r\nSubject: s\r\nReceived: 2\r\nTo: t\r\n\r\n").headers;
    // Lands right after "Received: 2", the last entry whose name matches ignoring case, and keeps
    // the passed spelling "received".
    h.add("received", "3");
    h.add("X-New", "x");
    // A nullopt value adds a blank entry at the end.
    h.add("X-Blank", std::nullopt);
    h.remove("To");
    // The blank To left by remove still counts as the last To, so the new field goes right after
    // it rather than at the end.
    h.add("To", "u");
    EXPECT_EQ(texts(h), (std::vector<std::string>{"Received: 1", "Subject: s", "Received: 2", "received: 3",
                                                  "<blank To>", "To: u", "X-New: x", "<blank X-Blank>"}));
}

TEST(HeaderBlockEdit, PlaceholdersFixTheOrderOfNewFields) {
    // Both names start as blank entries, so setting them in reverse order still leaves
    // Content-Type first.
    HeaderBlock h = HeaderBlock::withPlaceholders({"Content-Type", "Content-Transfer-Encoding"});
    h.set("Content-Transfer-Encoding", "7bit");
    h.set("Content-Type", "application/pgp-signature");
    EXPECT_EQ(texts(h),
              (std::vector<std::string>{"Content-Type: application/pgp-signature", "Content-Transfer-Encoding: 7bit"}));
}

TEST(HeaderBlockHostile, HugeLineAndManyFields) {
    // A 50 MiB value read 1 MiB at a time must come back whole in a single field.
    std::string huge = "X-Big: " + std::string(50u << 20, 'a') + "\r\n\r\n";
    ChunkedStream big(huge, 1u << 20);
    StreamHeaders s = readHeaderBlock(big);
    ASSERT_EQ(s.headers.size(), 1u);
    EXPECT_EQ(s.headers.firstValue("x-big")->size(), 50u << 20);

    std::string many;
    for (int i = 0; i < 100000; ++i) many += "F" + std::to_string(i % 7) + ": v\r\n";
    many += "\r\n";
    HeaderBlock h = parse(many).headers;
    EXPECT_EQ(h.size(), 100000u);
    h.set("f3", "last");
    EXPECT_EQ(h.values("F3", ",").value(), "last");
    // i % 7 == 3 holds for i = 3, 10, ..., 99996, which is 14286 values; set keeps one of them and
    // erases the other 14285.
    EXPECT_EQ(h.size(), 100000u - 14286u + 1);  // 14286 fields named F3

    // Eleven bytes: a name made of NUL, 0x01 and 0xFF, then a value starting with NUL.
    std::string junk("\0\x01\xff: \0v\r\n\r\n", 11);
    HeaderBlock j = parse(junk).headers;
    ASSERT_EQ(j.size(), 1u);
    // Only the space after the colon is skipped; the NUL stays part of the value.
    EXPECT_EQ(j.enumerate()[0].second, std::string("\0v", 2));
}

}  // namespace
}  // namespace mailunwrap
