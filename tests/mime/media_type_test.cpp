/*
 * Checks MediaType::parse on Content-Type text and the exact messages of the HeaderSyntaxFailure
 * it throws. It also checks matching of the media_types constants against header text, the
 * composite and never-decoded rules, and writing values and whole types back out. Parsing skips
 * comments and whitespace between tokens, keeps the case of type and subtype, and looks up
 * parameter names without regard to case. toString writes parameter names in lowercase and moves a
 * parameter to a new line when it would pass column 76.
 */
#include "mime/media_type.h"

#include <gtest/gtest.h>

#include "base/failures.h"
#include "mime/media_type_constants.h"
#include "support/failure_report.h"

namespace mailunwrap {
namespace {

// Runs the parse and returns the message of the HeaderSyntaxFailure it throws, by way of
// test::failureMessage.
std::string syntaxFailure(const std::string& text) {
    return test::failureMessage<HeaderSyntaxFailure>([&] { MediaType::parse(text); });
}

TEST(MediaTypeParse, SyntaxFailureMessages) {
    // "null" means the input ran out. Errors in the type show the token bare, and a quoted string
    // there is reported by its contents, while errors in the parameter list show the token in
    // quotes. An unquoted '/' ends a parameter value, so "application/pgp-encrypted" fails unless
    // quoted.
    const std::pair<const char*, const char*> cases[] = {
        {"", "Expected MIME type, got null"},
        {"  (only a comment)  ", "Expected MIME type, got null"},
        {"/plain", "Expected MIME type, got /"},
        {"\"text\"/plain", "Expected MIME type, got text"},
        {"text", "Expected '/', got null"},
        {"text plain", "Expected '/', got plain"},
        {"text/", "Expected MIME subtype, got null"},
        {"text/;", "Expected MIME subtype, got ;"},
        {"text/plain; charset=utf-8 format=flowed", "Expected ';', got \"format\""},
        {"multipart/encrypted; protocol=application/pgp-encrypted", "Expected ';', got \"/\""},
        {"text/plain; =x", "Expected parameter name, got \"=\""},
        {"text/plain; charset", "Expected '=', got \"null\""},
        {"text/plain; charset x", "Expected '=', got \"x\""},
        {"text/plain; charset=", "Expected parameter value, got \"null\""},
        {"text/plain; charset=;", "Expected parameter value, got \";\""},
        {"text/plain (unclosed", "Unbalanced comments"},
        {"text/plain ((a) (b)", "Unbalanced comments"},
        {"text/plain; a=\"open", "Unbalanced quoted string"},
        {"text/plain; a=\"ends in backslash\\", "Unbalanced quoted string"},
    };
    for (const auto& [text, message] : cases) EXPECT_EQ(syntaxFailure(text), message) << text;
}

TEST(MediaTypeParse, ParametersCommentsAndQuoting) {
    MediaType t = MediaType::parse(
        " Multipart (c) / Encrypted ; Protocol = \"Application/PGP-Encrypted\" (x) ;"
        " boundary=\"a \\\"b\\\" c\"; protocol*=ignored; BOUNDARY=last;");
    // Comments and spaces around the slash are skipped, and the case of type and subtype is kept
    // as written.
    EXPECT_EQ(t.primaryType(), "Multipart");
    EXPECT_EQ(t.subType(), "Encrypted");
    // The quoted value loses its quotes but keeps its case, and the lookup name matches in any
    // case.
    EXPECT_EQ(t.parameter("protocol"), "Application/PGP-Encrypted");
    EXPECT_EQ(t.parameter("PROTOCOL"), "Application/PGP-Encrypted");
    // A repeated name keeps its first place and its last value.
    ASSERT_EQ(t.parameters().items().size(), 3u);
    // "BOUNDARY=last" updates the entry already stored as "boundary" instead of adding a fourth,
    // while "protocol*" stays a separate literal name.
    EXPECT_EQ(t.parameters().items()[1].first, "boundary");
    EXPECT_EQ(t.parameter("boundary"), "last");
    EXPECT_EQ(t.parameters().items()[2].first, "protocol*");
    EXPECT_EQ(t.parameter("charset"), std::nullopt);
}

TEST(MediaTypeParse, DeeplyNestedCommentsDoNotRecurse) {
    // Five million nested parentheses must be skipped without a call per level, and the later
    // parameter must still be found.
    std::string deep = "text/plain " + std::string(5'000'000, '(') + std::string(5'000'000, ')') + "; a=b";
    EXPECT_EQ(MediaType::parse(deep).parameter("a"), "b");
    EXPECT_EQ(syntaxFailure("text/plain " + std::string(5'000'000, '(')), "Unbalanced comments");
    // A NUL after "text/pl" ends the subtype and is reported as a one-byte quoted token, which
    // makes the expected message 21 bytes long.
    EXPECT_EQ(syntaxFailure(std::string("text/pl\0ain", 11)), std::string("Expected ';', got \"\0\"", 21));
}

TEST(MediaTypeMatch, WildcardsCaseAndText) {
    using namespace media_types;
    struct Case {
        const MediaType& constant;
        std::optional<std::string_view> candidate;
        bool match;
    };
    // Matching ignores parameters, case and trailing comments. A candidate subtype of "*", or even
    // "*x", matches, and multipart() accepts any multipart subtype. Extra text after the subtype,
    // a missing slash or a missing candidate all fail.
    const Case cases[] = {
        {multipart_encrypted(), "multipart/encrypted", true},
        {multipart_encrypted(), "MULTIPART/Encrypted; protocol=x", true},
        {multipart_encrypted(), "multipart/*", true},
        {multipart_encrypted(), "multipart/*x", true},
        {multipart_encrypted(), "multipart/signed", false},
        {multipart_encrypted(), "text/encrypted", false},
        {multipart(), "multipart/x-anything", true},
        {multipart(), "multipart", false},
        {application_pgpencrypted(), "application/pgp-encrypted; x=y", true},
        {application_pgpencrypted(), "application/* (any)", true},
        {application_pgpencrypted(), "application/pgp-encrypted second", false},
        {application_pgpencrypted(), std::nullopt, false},
        {application_octetstream(), "application/octet-stream; name=\"a b.asc\"", true},
        {application_octetstream(), "application/pgp-encrypted", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.constant.match(c.candidate), c.match)
            << c.constant.baseType() << " vs " << c.candidate.value_or("<none>");
}

// Composite content is written as it stands; no message/* body is ever
// transfer-decoded, but only message/rfc822 is written without a label.
TEST(MediaTypeRules, CompositeAndNeverTransferDecoded) {
    struct Case {
        const char* type;
        bool composite;
        bool neverDecoded;
    };
    // Any multipart subtype is composite; among message types only rfc822, in any case, is
    // composite. "message/rfc822x" is not composite, yet like every message type it is still never
    // decoded.
    const Case cases[] = {
        {"multipart/mixed; boundary=b", true, true},
        {"MULTIPART/X-Anything", true, true},
        {"message/rfc822", true, true},
        {"Message/RFC822", true, true},
        {"message/partial; id=1", false, true},
        {"message/external-body", false, true},
        {"message/global", false, true},
        {"message/rfc822x", false, true},
        {"text/plain", false, false},
        {"application/octet-stream", false, false},
        {"text/rfc822", false, false},
    };
    for (const Case& c : cases) {
        const MediaType type = MediaType::parse(c.type);
        EXPECT_EQ(media_types::isComposite(type), c.composite) << c.type;
        EXPECT_EQ(media_types::isNeverTransferDecoded(type), c.neverDecoded) << c.type;
    }
}

TEST(MediaTypeWrite, QuotingOfValues) {
    // Bare tokens stay as they are, while an empty value, a space, '/', '=' or a byte above 0x7F
    // forces quotes. Only '"', '\' and line breaks get a backslash: CRLF gets one before the CR, a
    // lone LF gets one before the LF, and a tab gets none.
    const std::pair<const char*, const char*> cases[] = {
        {"plain", "plain"},
        {"", "\"\""},
        {"a b", "\"a b\""},
        {"a/b", "\"a/b\""},
        {"x=y", "\"x=y\""},
        {"\xe9t\xe9", "\"\xe9t\xe9\""},
        {"say \"hi\"", "\"say \\\"hi\\\"\""},
        {"back\\slash", "\"back\\\\slash\""},
        {"a\r\nb", "\"a\\\r\nb\""},
        {"a\nb", "\"a\\\nb\""},
        {"tab\there", "\"tab\there\""},
    };
    for (const auto& [value, quoted] : cases) EXPECT_EQ(quoteParameterValue(value), quoted) << value;
}

TEST(MediaTypeWrite, SerialisesAndFolds) {
    MediaType t = MediaType::parse("Text/Plain; Format=flowed");
    t.setParameter("charset", "us-ascii");
    // Names come out lowercase while the type keeps "Text/Plain"; a new parameter is appended
    // after the existing ones.
    EXPECT_EQ(t.toString(), "Text/Plain; format=flowed; charset=us-ascii");

    // 14 + 15 ("multipart/mixed") + 2 = 31; "boundary=" plus a 37-character
    // value ends at 77: past 76, so the parameter moves to a new line.
    MediaType m("multipart", "mixed");
    m.setParameter("boundary", std::string(37, 'b'));
    EXPECT_EQ(m.toString(), "multipart/mixed; \r\n\tboundary=" + std::string(37, 'b'));
    // 31 + 9 + 36 = 76, which is not past 76, so this parameter stays on the first line.
    m.setParameter("boundary", std::string(36, 'b'));
    EXPECT_EQ(m.toString(), "multipart/mixed; boundary=" + std::string(36, 'b'));

    // A value too long for any line is broken before its spaces.
    MediaType n("text", "plain");
    std::string words;
    // Twelve words of 13 or 14 bytes give a 158-byte value, longer than a whole folded line.
    for (int i = 0; i < 12; ++i) words += "word" + std::to_string(i) + "xxxxxxx ";
    n.setParameter("name", words);
    std::string out = n.toString();
    EXPECT_EQ(out.rfind("text/plain; \r\n\tname=\"word0xxxxxxx", 0), 0u) << out;
    // Column starts at 14, the offset the fold arithmetic above adds before the type. CR is not
    // counted and LF resets the column to 0.
    std::size_t column = 14, maxColumn = 0;
    for (char c : out) {
        if (c == '\n') {
            column = 0;
            continue;
        }
        if (c != '\r') maxColumn = std::max(maxColumn, ++column);
    }
    EXPECT_LE(maxColumn, 76u) << out;
    // Unfolding gives back the value.
    std::string unfolded;
    // Only CR LF pairs are dropped, so the value can only round-trip if each break inside it is
    // followed by the value's own space.
    for (std::size_t i = 0; i < out.size(); ++i) {
        if (out.compare(i, 2, "\r\n") == 0) {
            ++i;
            continue;
        }
        unfolded += out[i];
    }
    EXPECT_EQ(MediaType::parse(unfolded).parameter("name"), words);
}

}  // namespace
}  // namespace mailunwrap
