#include "mime/mime_multipart.h"

#include <gtest/gtest.h>

#include "base/failures.h"

namespace mailunwrap {
namespace {

ByteRange bytesOf(const std::string& s) {
    return ByteRange(std::make_shared<const std::vector<std::uint8_t>>(s.begin(), s.end()));
}

struct Split {
    std::vector<std::string> types;     // first Content-Type of each part, "-" without
    std::vector<std::string> contents;  // each part's own body
};

Split split(const std::string& body, const std::optional<std::string>& boundary) {
    Split out;
    for (const auto& part : splitMultipart(bytesOf(body), boundary)) {
        out.types.push_back(part->headers().firstValue("Content-Type").value_or("-"));
        out.contents.emplace_back(part->body().view());
    }
    return out;
}

TEST(MultipartSplit, DelimitersPreambleAndEpilogue) {
    struct Case {
        const char* name;
        std::string body;
        std::optional<std::string> boundary;
        std::vector<std::string> contents;
    };
    const Case cases[] = {
        {"crlf",
         "preamble\r\n--b\r\nContent-Type: x/y\r\n\r\none\r\n--b\r\n\r\ntwo\r\n--b--\r\nepilogue",
         "b",
         {"one", "two"}},
        {"lf", "--b\n\none\n\n--b\n\ntwo\n--b--\n", "b", {"one\n", "two"}},
        {"lone cr", "--b\r\rone\r--b\r\rtwo\r--b--", "b", {"one", "two"}},
        {"trailing blanks on delimiters", "--b \t\r\n\r\none\r\n--b\t\r\n\r\ntwo\r\n--b-- \r\n", "b", {"one", "two"}},
        {"delimiter text inside content",
         "--b\r\n\r\nx--b\r\n--bb\r\n --b\r\n--b\r\n\r\n\r\n--b--",
         "b",
         {"x--b\r\n--bb\r\n --b", ""}},
        {"no closing delimiter", "--b\r\n\r\none\r\n--b\r\n\r\ntwo\r\n", "b", {"one", "two\r\n"}},
        {"delimiter at the very end", "--b\r\n\r\none\r\n--b\r\n\r\ntwo\r\n--b", "b", {"one", "two"}},
        {"delimiter and line break at the end", "--b\r\n\r\none\r\n--b\r\n", "b", {"one"}},
        {"part without header end dropped", "--b\r\n\r\none\r\n--b\r\nX: y\r\n", "b", {"one"}},
        {"empty boundary", "--\r\n\r\none\r\n----\r\n", "", {"one"}},
        {"three parts", "--b\r\n\r\n1\r\n--b\r\n\r\n2\r\n--b\r\n\r\n3\r\n--b--\r\n", "b", {"1", "2", "3"}},
        {"no boundary parameter",
         "junk\r\n-- \r\n-----\r\n--abc \r\n\r\none\r\n--abc\r\n\r\ntwo\r\n--abc--",
         std::nullopt,
         {"one", "two"}},
        {"no boundary, short delimiter", "--x\n\none\n--x--\n", std::nullopt, {"one"}},
        {"no boundary, four hyphens count", "----\n\none\n------\n", std::nullopt, {"one"}},
    };
    for (const Case& c : cases) EXPECT_EQ(split(c.body, c.boundary).contents, c.contents) << c.name;
}

TEST(MultipartSplit, PartHeaders) {
    Split s = split("--b\r\ncontent-type: a/b\r\nContent-Type: c/d\r\n\r\nx\r\n--b\r\n\r\ny\r\n--b--", "b");
    EXPECT_EQ(s.types, (std::vector<std::string>{"a/b", "-"}));
}

TEST(MultipartSplit, MissingStartBoundary) {
    const std::pair<const char*, std::optional<std::string>> cases[] = {
        {"", "b"},
        {"no delimiter at all\r\n", "b"},
        {"--b--\r\n--b\r\n\r\nx\r\n", "b"},
        {"--bb\r\n", "b"},
        {"only text\r\n-----\r\n--\r\n", std::nullopt},
    };
    for (const auto& [body, boundary] : cases) {
        try {
            splitMultipart(bytesOf(body), boundary);
            ADD_FAILURE() << body;
        } catch (const HeaderSyntaxFailure&) {
            ADD_FAILURE() << body;
        } catch (const MimeFailure& e) {
            EXPECT_EQ(e.report(), "mailunwrap::MimeFailure: Missing start boundary") << body;
        }
    }
}

TEST(MultipartSplit, PartsShareTheBodyBytes) {
    ByteRange body = bytesOf("--b\r\n\r\none\r\n--b--\r\n");
    auto parts = splitMultipart(body, std::string("b"));
    ASSERT_EQ(parts.size(), 1u);
    EXPECT_EQ(parts[0]->body().bytes.get(), body.bytes.get());
    EXPECT_EQ(parts[0]->body().offset, 7u);
}

TEST(MultipartSplit, HostileBodies) {
    // Binary junk with NUL bytes and many delimiters: no crash, bounded work.
    std::string junk;
    for (int i = 0; i < 200000; ++i) junk += std::string("--b\r\n\0\r\n\r\n\xff\r\n", 12);
    auto parts = splitMultipart(bytesOf(junk), std::string("b"));
    EXPECT_EQ(parts.size(), 200000u);
    std::string longLine = "--b\r\n\r\n" + std::string(30u << 20, '-');
    EXPECT_EQ(splitMultipart(bytesOf(longLine), std::string("b")).size(), 1u);
}

}  // namespace
}  // namespace mailunwrap
