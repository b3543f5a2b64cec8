// The built binary as a delivery agent runs it: exit statuses, silence on
// rejection, one report line on failure.
#include <gtest/gtest.h>

#include "support/files.h"
#include "support/run_tool.h"

namespace mailunwrap::test {
namespace {

const char* kPlain =
    "From: a@example.org\r\nTo: b@example.org\r\nSubject: hi\r\n"
    "Content-Type: text/plain; charset=us-ascii\r\n\r\nhello\r\n";

class EntryPoint : public ::testing::Test {
protected:
    TempDir dir;
    std::string home = makeHome(dir.path() + "/home", {});
};

TEST_F(EntryPoint, RejectionsAreSilentWithExitOne) {
    for (const std::string& input : {std::string(), std::string(kPlain), std::string("\x00\x01\xff junk", 8)}) {
        ToolResult r = runTool(home, input);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "");
    }
}

TEST_F(EntryPoint, ArgumentsAreIgnored) {
    ToolResult r = runTool(home, kPlain, {"--help", "-v", "x"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
}

TEST_F(EntryPoint, MissingRingIsReportedBeforeStdinIsRead) {
    // Standard input is a directory: reading it would fail with another report.
    ToolResult r = runToolWithStdinFrom(dir.path() + "/nohome", "/");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "mailunwrap::FileNotFoundFailure: " + dir.path() +
                         "/nohome/.gnupg/secring.gpg (No such file or directory)\n");
}

TEST_F(EntryPoint, UnreadableStdinIsReportedAsMimeFailure) {
    ToolResult r = runToolWithStdinFrom(home, "/");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err,
              "mailunwrap::MimeFailure: Error in input stream;\n  nested exception is:\n\t"
              "mailunwrap::IOFailure: Is a directory\n");
}

TEST_F(EntryPoint, MalformedContentTypeIsReported) {
    ToolResult r = runTool(home, "Content-Type: text/plain; charset=utf-8 format=flowed\r\n\r\nx");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "mailunwrap::HeaderSyntaxFailure: Expected ';', got \"format\"\n");
}

}  // namespace
}  // namespace mailunwrap::test
