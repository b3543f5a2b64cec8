// The re-wrapped signatures of multipart/signed output verify with gpg over
// the output's first part, as a mail reader would check them.
#include <gtest/gtest.h>

#include "support/files.h"
#include "support/gpg.h"
#include "support/pgp_mime_builder.h"
#include "support/run_tool.h"
#include "support/signed_parts.h"

namespace mailunwrap::test {
namespace {

TEST(SignedOutput, GpgVerifiesTheSignaturesOverTheFirstPart) {
    MU_REQUIRE_GPG();
    TempDir dir;
    auto ring = readFile(dataPath("gpg/both.sec"));
    std::string home = makeHome(dir.path() + "/home", std::vector<unsigned char>(ring.begin(), ring.end()));
    Gpg gpg;
    ASSERT_TRUE(gpg.importKeyFile(dataPath("gpg/both.sec")).ok());
    for (const char* name :
         {"msg-signed-sha1.asc", "msg-signed-sha256.asc", "msg-signed-sha512.asc", "msg-signed-two.asc"}) {
        SCOPED_TRACE(name);
        ToolResult r = runTool(home, pgpMimeMessage(readFileString(dataPath(std::string("gpg/") + name))));
        ASSERT_EQ(r.status, 0) << r.err;
        SignedParts p = splitSigned(r.out);
        ASSERT_FALSE(p.first.empty());
        writeFile(dir.path() + "/part", p.first);
        writeFile(dir.path() + "/sig.asc", p.signature);
        GpgResult v = gpg.run({"--status-fd", "1", "--verify", dir.path() + "/sig.asc", dir.path() + "/part"});
        EXPECT_EQ(v.status, 0) << v.err;
        std::size_t good = 0;
        for (std::size_t at = 0; (at = v.out.find("[GNUPG:] GOODSIG", at)) != std::string::npos; ++at) ++good;
        EXPECT_EQ(good, std::string(name) == "msg-signed-two.asc" ? 2u : 1u) << v.out;
    }
}

}  // namespace
}  // namespace mailunwrap::test
