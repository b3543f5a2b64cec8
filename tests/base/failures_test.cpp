#include "base/failures.h"

#include <gtest/gtest.h>

namespace mailunwrap {
namespace {

TEST(FailureReport, KindAloneWithoutMessage) {
    EXPECT_EQ(NullReferenceFailure().report(), "mailunwrap::NullReferenceFailure");
    EXPECT_EQ(EndOfInputFailure().report(), "mailunwrap::EndOfInputFailure");
}

TEST(FailureReport, KindAndMessage) {
    EXPECT_EQ(IOFailure("invalid header encountered").report(), "mailunwrap::IOFailure: invalid header encountered");
    EXPECT_EQ(IOFailure("").report(), "mailunwrap::IOFailure: ");
}

TEST(FailureReport, NestedChain) {
    MimeFailure inner("IOException", IOFailure("read error"));
    MimeFailure outer("Error in input stream", inner);
    EXPECT_EQ(outer.report(),
              "mailunwrap::MimeFailure: Error in input stream;\n  nested exception is:\n\t"
              "mailunwrap::MimeFailure: IOException;\n  nested exception is:\n\t"
              "mailunwrap::IOFailure: read error");
}

TEST(FailureKinds, SubkindsCatchAsTheirParent) {
    EXPECT_THROW(throw EndOfInputFailure(), IOFailure);
    EXPECT_THROW(throw TransferDecodingFailure("x"), IOFailure);
    EXPECT_THROW(throw FileNotFoundFailure("x"), IOFailure);
    EXPECT_THROW(throw KeyValidationFailure("x"), OpenPgpFailure);
    EXPECT_THROW(throw HeaderSyntaxFailure("x"), MimeFailure);
    EXPECT_THROW(throw IndexFailure("x"), Failure);
}

}  // namespace
}  // namespace mailunwrap
