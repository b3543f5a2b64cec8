#include "pgpmime/envelope.h"

#include <gtest/gtest.h>

#include <cstring>

#include "base/failures.h"
#include "mime/mime_test_streams.h"
#include "support/files.h"
#include "support/pgp_mime_builder.h"

namespace mailunwrap {
namespace {

using test::ChunkedStream;
using test::PgpMimeOptions;

const char* const kArmor = "-----BEGIN PGP MESSAGE-----\n\nhQEMA0xyz\n=abcd\n-----END PGP MESSAGE-----\n";

enum class Outcome { Accepted, Rejected, Failed };

struct Result {
    Outcome outcome;
    std::string detail;  // payload for Accepted, the check that failed for Rejected, report for Failed
};

std::string rejectionName(EnvelopeRejection why) {
    switch (why) {
    case EnvelopeRejection::None: return "none";
    case EnvelopeRejection::NotMultipartEncrypted: return "type";
    case EnvelopeRejection::NotPgpProtocol: return "protocol";
    case EnvelopeRejection::NotTwoParts: return "parts";
    case EnvelopeRejection::VersionPartType: return "version type";
    case EnvelopeRejection::VersionNotOne: return "version";
    case EnvelopeRejection::PayloadPartType: return "payload type";
    }
    return "?";
}

Result check(const std::string& text, std::size_t chunk = 4096) {
    try {
        ChunkedStream in(text, chunk);
        MimeMessage message(in);
        EnvelopeRejection why = EnvelopeRejection::PayloadPartType;
        const MimeBodyPart* payload = checkEnvelope(message, &why);
        if (!payload) return {Outcome::Rejected, rejectionName(why)};
        EXPECT_EQ(why, EnvelopeRejection::None);
        return {Outcome::Accepted, test::readAll(*openPayload(*payload))};
    } catch (const Failure& e) {
        return {Outcome::Failed, e.report()};
    }
}

std::string withOptions(void (*edit)(PgpMimeOptions&)) {
    PgpMimeOptions o;
    edit(o);
    return test::pgpMimeMessage(kArmor, o);
}

// A message written out in full, for envelopes the builder cannot vary.
std::string handMade(const std::string& versionPart,
                     const std::string& payloadHead = "Content-Type: application/octet-stream\r\n") {
    return "Content-Type: multipart/encrypted; protocol=\"application/pgp-encrypted\"; boundary=b\r\n\r\n"
           "--b\r\n" +
           versionPart + "\r\n--b\r\n" + payloadHead + "\r\nPAYLOAD\r\n--b--\r\n";
}

const std::string kHeaderFailure = "mailunwrap::HeaderSyntaxFailure: ";

TEST(Envelope, GpgPayloadPassesUnchanged) {
    std::string armored = test::readFileString(test::dataPath("gpg/msg-cipher-aes.asc"));
    for (const char* eol : {"\r\n", "\n", "\r"}) {
        PgpMimeOptions o;
        o.eol = eol;
        Result r = check(test::pgpMimeMessage(armored, o), 1);
        ASSERT_EQ(r.outcome, Outcome::Accepted) << r.detail;
        std::string expected = test::withLineEnds(armored, eol);
        if (expected.size() < std::strlen(eol) ||
            expected.compare(expected.size() - std::strlen(eol), std::string::npos, eol) != 0)
            expected += eol;
        EXPECT_EQ(r.detail, expected);
    }
}

TEST(Envelope, ChecksInOrder) {
    struct Case {
        const char* name;
        std::string message;
        Outcome outcome;
        std::string detail;  // report, rejecting check or payload ("" not checked)
    };
    const Case cases[] = {
        {"empty input", "", Outcome::Rejected, "type"},
        {"plain text", "Content-Type: text/plain; charset=us-ascii\r\n\r\nhello\r\n", Outcome::Rejected, "type"},
        {"no content type", "Subject: x\r\n\r\n--b\r\n", Outcome::Rejected, "type"},
        {"missing semicolon", "Content-Type: text/plain; charset=utf-8 format=flowed\r\n\r\nhi", Outcome::Failed,
         kHeaderFailure + "Expected ';', got \"format\""},
        {"unquoted protocol", withOptions([](PgpMimeOptions& o) {
             o.contentType = "multipart/encrypted; protocol=application/pgp-encrypted; boundary=\"" + o.boundary + "\"";
         }),
         Outcome::Failed, kHeaderFailure + "Expected ';', got \"/\""},
        {"type and protocol in any case", withOptions([](PgpMimeOptions& o) {
             o.contentType =
                 "Multipart/Encrypted; Protocol=\"Application/PGP-Encrypted\"; Boundary=\"" + o.boundary + "\"";
         }),
         Outcome::Accepted, ""},
        {"wildcard subtype", withOptions([](PgpMimeOptions& o) {
             o.contentType = "multipart/*; protocol=\"application/*\"; boundary=\"" + o.boundary + "\"";
             o.versionType = "application/*";
             o.payloadType = "application/*";
         }),
         Outcome::Accepted, ""},
        {"multipart/signed", withOptions([](PgpMimeOptions& o) {
             o.contentType =
                 "multipart/signed; protocol=\"application/pgp-encrypted\"; boundary=\"" + o.boundary + "\"";
         }),
         Outcome::Rejected, "type"},
        {"no protocol",
         withOptions([](PgpMimeOptions& o) { o.contentType = "multipart/encrypted; boundary=\"" + o.boundary + "\""; }),
         Outcome::Rejected, "protocol"},
        {"RFC 2231 protocol", withOptions([](PgpMimeOptions& o) {
             o.contentType =
                 "multipart/encrypted; protocol*=\"application/pgp-encrypted\"; protocol*0=\"application/pgp-encrypted\"; boundary=\"" +
                 o.boundary + "\"";
         }),
         Outcome::Rejected, "protocol"},
        {"protocol with a second word", withOptions([](PgpMimeOptions& o) {
             o.contentType =
                 "multipart/encrypted; protocol=\"application/pgp-encrypted second\"; boundary=\"" + o.boundary + "\"";
         }),
         Outcome::Rejected, "protocol"},
        {"protocol with its own parameter", withOptions([](PgpMimeOptions& o) {
             o.contentType =
                 "multipart/encrypted; protocol=\"application/pgp-encrypted; x=y\"; boundary=\"" + o.boundary + "\"";
         }),
         Outcome::Accepted, ""},
        {"no boundary parameter",
         "Content-Type: multipart/encrypted; protocol=\"application/pgp-encrypted\"\r\n\r\npreamble\r\n"
         "--abc\r\nContent-Type: application/pgp-encrypted\r\n\r\nVersion: 1\r\n--abc\r\n"
         "Content-Type: application/octet-stream\r\n\r\nPAYLOAD\r\n--abc--\r\n",
         Outcome::Accepted, "PAYLOAD"},
        {"no delimiter line",
         "Content-Type: multipart/encrypted; protocol=\"application/pgp-encrypted\"; boundary=b\r\n\r\nnothing\r\n",
         Outcome::Failed, "mailunwrap::MimeFailure: Missing start boundary"},
        {"no closing delimiter", withOptions([](PgpMimeOptions& o) { o.closeDelimiter = false; }), Outcome::Accepted,
         std::string(test::withLineEnds(kArmor, "\r\n")) + "\r\n"},
        {"three parts", withOptions([](PgpMimeOptions& o) { o.extraParts = {"Content-Type: text/plain\n\nthird"}; }),
         Outcome::Rejected, "parts"},
        {"delimiter at the very end",
         "Content-Type: multipart/encrypted; protocol=\"application/pgp-encrypted\"; boundary=b\r\n\r\n--b\r\n"
         "Content-Type: application/pgp-encrypted\r\n\r\nVersion: 1\r\n--b\r\nContent-Type: application/octet-stream\r\n"
         "\r\nPAYLOAD\r\n--b",
         Outcome::Accepted, "PAYLOAD"},
        {"one part", withOptions([](PgpMimeOptions& o) { o.omitVersionPart = true; }), Outcome::Rejected, "parts"},
        {"transfer encoding of the message ignored", withOptions([](PgpMimeOptions& o) {
             o.extraHeaders = {{"Content-Transfer-Encoding", "base64"}};
         }),
         Outcome::Accepted, ""},
        {"lower-case field names",
         "content-type: multipart/encrypted; protocol=\"application/pgp-encrypted\"; boundary=b\r\n\r\n--b\r\n"
         "CONTENT-TYPE: application/pgp-encrypted\r\n\r\nversion: 1\r\n--b\r\ncontent-type: application/octet-stream\r\n"
         "\r\nPAYLOAD\r\n--b--\r\n",
         Outcome::Accepted, "PAYLOAD"},
        {"first Content-Type counts",
         "Content-Type: text/plain\r\nContent-Type: multipart/encrypted; protocol=\"application/pgp-encrypted\"; "
         "boundary=b\r\n\r\n",
         Outcome::Rejected, "type"},
        {"version part without Content-Type", handMade("\r\nVersion: 1"), Outcome::Rejected, "version type"},
        {"version part of another type", handMade("Content-Type: text/plain\r\n\r\nVersion: 1"), Outcome::Rejected,
         "version type"},
        {"version part type does not parse", handMade("Content-Type: application\r\n\r\nVersion: 1"), Outcome::Rejected,
         "version type"},
        {"base64 version part",
         handMade(
             "Content-Type: application/pgp-encrypted\r\nContent-Transfer-Encoding: BASE64\r\n\r\nVmVyc2lvbjogMQ=="),
         Outcome::Accepted, "PAYLOAD"},
        {"quoted-printable version part",
         handMade(
             "Content-Type: application/pgp-encrypted\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\nVersion:=201"),
         Outcome::Accepted, "PAYLOAD"},
        {"unknown version part encoding",
         handMade("Content-Type: application/pgp-encrypted\r\nContent-Transfer-Encoding: x-custom\r\n\r\nVersion: 1"),
         Outcome::Failed, "mailunwrap::IOFailure: Unknown encoding: x-custom"},
        {"version part encoding not tokenisable",
         handMade("Content-Type: application/pgp-encrypted\r\nContent-Transfer-Encoding: (base64\r\n\r\nVersion: 1"),
         Outcome::Failed, "mailunwrap::IOFailure: Unbalanced comments"},
        {"version part does not decode",
         handMade(
             "Content-Type: application/pgp-encrypted\r\nContent-Transfer-Encoding: base64\r\n\r\nVmVyc2lvbjogMQ="),
         Outcome::Failed,
         "mailunwrap::MimeFailure: Error in input stream;\n  nested exception is:\n\tmailunwrap::TransferDecodingFailure: "
         "BASE64Decoder: Error in encoded stream: needed 4 valid base64 characters but only got 3 before EOF"},
        {"unknown encoding after an earlier rejection",
         handMade("Content-Type: text/plain\r\nContent-Transfer-Encoding: x-custom\r\n\r\nVersion: 1"),
         Outcome::Rejected, "version type"},
        {"payload with a name", withOptions([](PgpMimeOptions&) {}), Outcome::Accepted, ""},
        {"payload of type application/pgp-encrypted",
         withOptions([](PgpMimeOptions& o) { o.payloadType = "application/pgp-encrypted"; }), Outcome::Rejected,
         "payload type"},
        {"payload without Content-Type", handMade("Content-Type: application/pgp-encrypted\r\n\r\nVersion: 1", ""),
         Outcome::Rejected, "payload type"},
        {"binary junk", std::string("\0\xff\r\n\r\n\0", 7), Outcome::Rejected, "type"},
    };
    for (const Case& c : cases) {
        Result r = check(c.message);
        EXPECT_EQ(r.outcome, c.outcome) << c.name << ": " << r.detail;
        if (!c.detail.empty()) {
            EXPECT_EQ(r.detail, c.detail) << c.name;
        }
    }
}

TEST(Envelope, VersionCheck) {
    const std::pair<const char*, bool> cases[] = {
        {"Version: 1", true},
        {"VERSION:1", true},
        {"version:\r\n 1", true},
        {"Version: 1\r\n\r\nVersion: 2", true},
        {"X-Other: y\r\nVersion: 1\r\nComment: z", true},
        {"Version: 1 ", false},
        {"Version: 1.0", false},
        {"Version: 1\r\nVersion: 1", false},
        {"\r\nVersion: 1", false},
        {"", false},
        {"Version 1", false},
    };
    for (const auto& [content, accepted] : cases) {
        Result r = check(handMade(std::string("Content-Type: application/pgp-encrypted\r\n\r\n") + content));
        EXPECT_EQ(r.outcome, accepted ? Outcome::Accepted : Outcome::Rejected) << content << ": " << r.detail;
        if (!accepted) {
            EXPECT_EQ(r.detail, "version") << content;
        }
    }
}

TEST(Envelope, ReadFailureReportSaysWhere) {
    const std::string text = handMade("Content-Type: application/pgp-encrypted\r\n\r\nVersion: 1");
    ChunkedStream header(text, 1, 10);
    try {
        MimeMessage m(header);
        FAIL();
    } catch (const MimeFailure& e) {
        EXPECT_EQ(e.report(),
                  "mailunwrap::MimeFailure: Error in input stream;\n  nested exception is:\n\t"
                  "mailunwrap::IOFailure: disk on fire");
    }
    ChunkedStream body(text, 1, text.size() - 5);
    try {
        MimeMessage m(body);
        FAIL();
    } catch (const MimeFailure& e) {
        EXPECT_EQ(e.report(),
                  "mailunwrap::MimeFailure: IOException;\n  nested exception is:\n\t"
                  "mailunwrap::IOFailure: disk on fire");
    }
}

}  // namespace
}  // namespace mailunwrap
