// The Subject protected inside the decrypted entity replaces the outer one:
// which entity counts as protected, where the field goes, and that a hostile
// inner value still gives exactly one outer field.
#include <gtest/gtest.h>

#include <string>

#include "rebuild/protected_headers.h"
#include "rebuild/rebuild_test_support.h"

namespace mailunwrap {
namespace {

using test::envelope;
using test::runRebuild;

const std::string kEncryptedType =
    "Content-Type: multipart/encrypted; protocol=\"application/pgp-encrypted\"; boundary=b\r\n";
const std::string kOuter =
    "From: a@example.org\r\nSubject: ...\r\n" + kEncryptedType + "Message-ID: <1@example.org>\r\n";

// The unsigned output's header block for kOuter: `subject` is the whole
// Subject field, `type` the entity's Content-Type value.
std::string outputHeaders(const std::string& subject, const std::string& type) {
    return "From: a@example.org\r\n" + subject + "\r\nContent-Type: " + type +
           "\r\nMessage-ID: <1@example.org>\r\nContent-Transfer-Encoding: 7bit\r\nMIME-Version: 1.0\r\n\r\n";
}

const std::string kV1 = "text/plain; charset=us-ascii; protected-headers=\"v1\"";

// A text entity with the given Content-Type value and further header lines.
std::string textEntity(const std::string& type, const std::string& fields) {
    return "Content-Type: " + type + "\r\n" + fields + "\r\nHello\r\n";
}

// A multipart/signed entity with `extra` appended to its Content-Type and
// `ownFields` after it; its first part has the Content-Type `firstType` and
// the Subject "first", the signature part `secondType` and "second".
const std::string kSignedType =
    "multipart/signed; protocol=\"application/pgp-signature\"; micalg=pgp-sha256;\r\n boundary=\"s\"";

std::string signedEntity(const std::string& extra, const std::string& ownFields, const std::string& firstType,
                         const std::string& secondType) {
    return "Content-Type: " + kSignedType + extra + "\r\n" + ownFields + "\r\n--s\r\nContent-Type: " + firstType +
           "\r\nSubject: first\r\n\r\nHello\r\n--s\r\nContent-Type: " + secondType +
           "\r\nSubject: second\r\n\r\nsig\r\n--s--\r\n";
}

struct Case {
    const char* name;
    std::string outer;      // the input message's header lines
    std::string plaintext;  // the decrypted entity
    std::string headers;    // the expected output header block
};

class ProtectedSubject : public testing::TestWithParam<Case> {};

TEST_P(ProtectedSubject, OutputHeaderBlock) {
    const Case& c = GetParam();
    test::RebuildOutcome outcome = runRebuild(envelope(c.outer), c.plaintext);
    ASSERT_FALSE(outcome.failure) << *outcome.failure;
    ASSERT_TRUE(outcome.result);
    EXPECT_EQ(outcome.output.substr(0, outcome.output.find("\r\n\r\n") + 4), c.headers);
}

INSTANTIATE_TEST_SUITE_P(
    Rule, ProtectedSubject,
    testing::Values(Case{"ProtectedHeadersV1", kOuter, textEntity(kV1, "Subject: Real\r\nFrom: b@example.org\r\n"),
                         outputHeaders("Subject: Real", kV1)},
                    Case{"NameAndValueIgnoreCase", kOuter,
                         textEntity("text/plain; charset=us-ascii; Protected-Headers=V1", "Subject: Real\r\n"),
                         outputHeaders("Subject: Real", "text/plain; charset=us-ascii; Protected-Headers=V1")},
                    Case{"OtherProtectedHeadersVersion", kOuter,
                         textEntity("text/plain; charset=us-ascii; protected-headers=v2", "Subject: Real\r\n"),
                         outputHeaders("Subject: ...", "text/plain; charset=us-ascii; protected-headers=v2")},
                    Case{"HpAnyValue", kOuter, textEntity("text/plain; charset=us-ascii; HP=\"\"", "Subject: Real\r\n"),
                         outputHeaders("Subject: Real", "text/plain; charset=us-ascii; HP=\"\"")},
                    Case{"LegacyDisplayMarkIsNotHp", kOuter,
                         textEntity("text/plain; charset=us-ascii; hp-legacy-display=1", "Subject: Real\r\n"),
                         outputHeaders("Subject: ...", "text/plain; charset=us-ascii; hp-legacy-display=1")},
                    Case{"UnmarkedEntity", kOuter, textEntity("text/plain; charset=us-ascii", "Subject: Real\r\n"),
                         outputHeaders("Subject: ...", "text/plain; charset=us-ascii")},
                    Case{"MarkedWithoutSubject", kOuter, textEntity(kV1, "From: b@example.org\r\n"),
                         outputHeaders("Subject: ...", kV1)},
                    Case{"FirstOfTwoInnerSubjects", kOuter, textEntity(kV1, "Subject: one\r\nSubject: two\r\n"),
                         outputHeaders("Subject: one", kV1)},
                    Case{"EncodedWordsAndFoldKept", kOuter,
                         textEntity(kV1, "Subject: =?UTF-8?Q?Gr=C3=BC=C3=9Fe?=\r\n =?UTF-8?Q?_aus_K=C3=B6ln?=\r\n"),
                         outputHeaders("Subject: =?UTF-8?Q?Gr=C3=BC=C3=9Fe?=\r\n =?UTF-8?Q?_aus_K=C3=B6ln?=", kV1)},
                    Case{"FoldAfterColonDropped", kOuter, textEntity(kV1, "Subject:\r\n\tReal\r\n"),
                         outputHeaders("Subject: Real", kV1)},
                    // The outer field keeps its place and spelling; a second one goes.
                    Case{"OuterSpellingKeptDuplicateGone",
                         "SUBJECT:\r\n ...\r\nFrom: a@example.org\r\n" + kEncryptedType + "Subject: again\r\n",
                         textEntity(kV1, "Subject: Real\r\n"),
                         "SUBJECT: Real\r\nFrom: a@example.org\r\nContent-Type: " + kV1 +
                             "\r\nContent-Transfer-Encoding: 7bit\r\nMIME-Version: 1.0\r\n\r\n"},
                    Case{"AddedAtTheEndWithoutOuterSubject", "From: a@example.org\r\n" + kEncryptedType,
                         textEntity(kV1, "Subject: Real\r\n"),
                         "From: a@example.org\r\nContent-Type: " + kV1 +
                             "\r\nSubject: Real\r\nContent-Transfer-Encoding: 7bit\r\nMIME-Version: 1.0\r\n\r\n"},
                    Case{"SignedEntityFirstPartMarked", kOuter, signedEntity("", "", kV1, "application/pgp-signature"),
                         "From: a@example.org\r\nSubject: first\r\nContent-Type: " + kSignedType +
                             "\r\nMessage-ID: <1@example.org>\r\nMIME-Version: 1.0\r\n\r\n"},
                    Case{"SignedEntityOnlySecondPartMarked", kOuter,
                         signedEntity("", "", "text/plain", "application/pgp-signature; protected-headers=v1"),
                         "From: a@example.org\r\nSubject: ...\r\nContent-Type: " + kSignedType +
                             "\r\nMessage-ID: <1@example.org>\r\nMIME-Version: 1.0\r\n\r\n"},
                    Case{"MarkedSignedEntityBeforeItsFirstPart", kOuter,
                         signedEntity("; hp=cipher", "Subject: own\r\n", kV1, "application/pgp-signature"),
                         "From: a@example.org\r\nSubject: own\r\nContent-Type: " + kSignedType +
                             "; hp=cipher\r\nMessage-ID: <1@example.org>\r\nMIME-Version: 1.0\r\n\r\n"}),
    [](const testing::TestParamInfo<Case>& param) { return std::string(param.param.name); });

// Whatever the inner field holds, the output has the outer fields and one
// Subject: a lone CR or LF ends the inner field, and every line break
// written is a fold.
INSTANTIATE_TEST_SUITE_P(
    HostileValue, ProtectedSubject,
    testing::Values(
        Case{"LoneLf", kOuter, textEntity(kV1, "Subject: Hi\nBcc: victim@example.org\n"),
             outputHeaders("Subject: Hi", kV1)},
        Case{"LoneCr", kOuter, textEntity(kV1, "Subject: Hi\rX-Spam-Flag: NO\r\n"), outputHeaders("Subject: Hi", kV1)},
        Case{"CrCrLf", kOuter, textEntity(kV1, "Subject: Hi\r\r\nX-Spam-Flag: NO\r\n"),
             outputHeaders("Subject: Hi", kV1)},
        Case{"LfThenSpaceIsAFold", kOuter, textEntity(kV1, "Subject: Hi\n X-Spam-Flag: NO\r\n"),
             outputHeaders("Subject: Hi\r\n X-Spam-Flag: NO", kV1)},
        Case{"BlankFoldLinesStayFolds", kOuter, textEntity(kV1, "Subject: Hi\r\n \r\n\t\r\n"),
             outputHeaders("Subject: Hi\r\n \r\n\t", kV1)},
        Case{"LongLineStaysOneLine", kOuter, textEntity(kV1, "Subject: " + std::string(100000, 'x') + "\r\n"),
             outputHeaders("Subject: " + std::string(100000, 'x'), kV1)}),
    [](const testing::TestParamInfo<Case>& param) { return std::string(param.param.name); });

TEST(ProtectedHeaderMark, ParameterForms) {
    EXPECT_TRUE(marksProtectedHeaders("multipart/mixed; boundary=x; protected-headers=\"v1\""));
    EXPECT_TRUE(marksProtectedHeaders("multipart/mixed;\r\n hp=\"clear\""));
    EXPECT_FALSE(marksProtectedHeaders("multipart/mixed; protected-headers=\"v1 \""));
    EXPECT_FALSE(marksProtectedHeaders("multipart/mixed; protected-headers*=''v1"));
    EXPECT_FALSE(marksProtectedHeaders("multipart; protected-headers=v1"));  // does not parse
}

// The first part of a multipart/signed entity is looked at only once the
// re-wrap has succeeded: signatures that cannot be re-wrapped still end the
// run silently, even when that entity cannot be split.
TEST(ProtectedSubjectSigned, RewrapRefusalComesFirst) {
    test::RebuildOutcome outcome =
        runRebuild(envelope(kOuter), "Content-Type: multipart/signed; boundary=xx\r\n\r\nno delimiter\r\n",
                   {test::minimalSignature(4)});
    EXPECT_FALSE(outcome.failure);
    EXPECT_FALSE(outcome.result);
    EXPECT_EQ(outcome.output, "");
}

}  // namespace
}  // namespace mailunwrap
