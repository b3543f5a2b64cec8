// Messages whose sender protected the Subject by encrypting it, made as mail
// clients make them: the entity written here, signed and encrypted by gpg,
// wrapped in a PGP/MIME envelope whose Subject is a placeholder. The output
// carries the inner Subject in the outer one's place; every other header
// field and the entity come out as they do without it, and gpg still
// verifies the signatures.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/files.h"
#include "support/gpg.h"
#include "support/pgp_mime_builder.h"
#include "support/run_tool.h"
#include "support/signed_parts.h"

namespace mailunwrap::test {
namespace {

// Protected headers as Thunderbird and Enigmail write them, with a legacy
// display part.
const std::string kProtectedV1 =
    "Content-Type: multipart/mixed; boundary=\"------------pJ1aXoTq0cU2W5r9\";\r\n"
    " protected-headers=\"v1\"\r\n"
    "From: Sender <sender@example.org>\r\n"
    "To: Rsa Test <rsa@example.org>\r\n"
    "Message-ID: <fixture.1@example.org>\r\n"
    "Subject: Unsigned Encrypted Autocrypt\r\n"
    "\r\n"
    "This is a multi-part message in MIME format.\r\n"
    "--------------pJ1aXoTq0cU2W5r9\r\n"
    "Content-Type: text/rfc822-headers; protected-headers=\"v1\"\r\n"
    "Content-Disposition: inline\r\n"
    "\r\n"
    "Subject: Unsigned Encrypted Autocrypt\r\n"
    "\r\n"
    "--------------pJ1aXoTq0cU2W5r9\r\n"
    "Content-Type: text/plain; charset=UTF-8; format=flowed\r\n"
    "Content-Transfer-Encoding: 7bit\r\n"
    "\r\n"
    "Hello, the notes are attached.\r\n"
    "\r\n"
    "--------------pJ1aXoTq0cU2W5r9\r\n"
    "Content-Type: application/octet-stream; name=\"notes.bin\"\r\n"
    "Content-Disposition: attachment; filename=\"notes.bin\"\r\n"
    "Content-Transfer-Encoding: base64\r\n"
    "\r\n"
    "AAECAwQFBgcICQ==\r\n"
    "--------------pJ1aXoTq0cU2W5r9--\r\n";

// RFC 9788: hp="cipher", HP-Outer fields, a legacy display in the text.
const std::string kHpCipher =
    "Content-Type: multipart/mixed; boundary=\"hp-b\"; hp=\"cipher\"\r\n"
    "Date: Wed, 01 Jan 2020 12:00:00 +0000\r\n"
    "From: Sender <sender@example.org>\r\n"
    "To: Rsa Test <rsa@example.org>\r\n"
    "Message-ID: <fixture.1@example.org>\r\n"
    "Subject: Quarterly figures\r\n"
    "HP-Outer: Date: Wed, 01 Jan 2020 12:00:00 +0000\r\n"
    "HP-Outer: From: Sender <sender@example.org>\r\n"
    "HP-Outer: To: Rsa Test <rsa@example.org>\r\n"
    "HP-Outer: Message-ID: <fixture.1@example.org>\r\n"
    "HP-Outer: Subject: [...]\r\n"
    "\r\n"
    "--hp-b\r\n"
    "Content-Type: text/plain; charset=us-ascii; hp-legacy-display=\"1\"\r\n"
    "\r\n"
    "Subject: Quarterly figures\r\n"
    "\r\n"
    "The figures are attached.\r\n"
    "--hp-b\r\n"
    "Content-Type: text/csv; charset=us-ascii\r\n"
    "Content-Disposition: attachment; filename=\"q1.csv\"\r\n"
    "\r\n"
    "a,b\r\n1,2\r\n"
    "--hp-b--\r\n";

const std::string kEncodedWordSubject = "=?UTF-8?Q?Gr=C3=BC=C3=9Fe_aus_K=C3=B6ln?=\r\n =?UTF-8?Q?_=E2=80=93_Teil_2?=";
const std::string kEncodedWord =
    "Content-Type: text/plain; charset=utf-8; protected-headers=\"v1\"\r\n"
    "Content-Transfer-Encoding: 7bit\r\n"
    "Subject: " +
    kEncodedWordSubject +
    "\r\n"
    "\r\n"
    "Plain ASCII text.\r\n";

// The first part of a message signed at the MIME level and then encrypted.
const std::string kSignedFirstPart =
    "Content-Type: multipart/mixed; boundary=\"------------in0\";\r\n"
    " protected-headers=\"v1\"\r\n"
    "From: Sender <sender@example.org>\r\n"
    "To: Rsa Test <rsa@example.org>\r\n"
    "Subject: Signed, then encrypted\r\n"
    "\r\n"
    "--------------in0\r\n"
    "Content-Type: text/plain; charset=us-ascii\r\n"
    "\r\n"
    "Signed at the MIME level.\r\n"
    "--------------in0--";

const std::string kMarkedWithoutSubject =
    "Content-Type: multipart/mixed; boundary=\"ns\"; protected-headers=\"v1\"\r\n"
    "From: Sender <sender@example.org>\r\n"
    "To: Rsa Test <rsa@example.org>\r\n"
    "\r\n"
    "--ns\r\n"
    "Content-Type: text/plain; charset=us-ascii\r\n"
    "\r\n"
    "No Subject inside.\r\n"
    "--ns--\r\n";

const std::string kUnmarked =
    "Content-Type: text/plain; charset=us-ascii\r\n"
    "Subject: Not protected\r\n"
    "\r\n"
    "The Subject above has no protected-headers parameter.\r\n";

// multipart/signed around kSignedFirstPart with gpg's detached signature.
std::string innerSigned(Gpg& gpg) {
    GpgResult sig =
        gpg.run({"--armor", "--detach-sign", "--digest-algo", "SHA256", "-u", "rsa@example.org"}, kSignedFirstPart);
    EXPECT_TRUE(sig.ok()) << sig.err;
    return "Content-Type: multipart/signed; micalg=pgp-sha256;\r\n"
           " protocol=\"application/pgp-signature\";\r\n"
           " boundary=\"------------sig0\"\r\n"
           "\r\n"
           "This is an OpenPGP/MIME signed message (RFC 4880 and 3156)\r\n"
           "--------------sig0\r\n" +
           kSignedFirstPart +
           "\r\n--------------sig0\r\n"
           "Content-Type: application/pgp-signature; name=\"OpenPGP_signature.asc\"\r\n"
           "Content-Disposition: attachment; filename=\"OpenPGP_signature.asc\"\r\n"
           "\r\n" +
           withLineEnds(sig.out, "\r\n") + "--------------sig0--\r\n";
}

struct Case {
    const char* name;
    std::string outerSubject;
    std::string entity;   // its first field is its Content-Type
    std::string subject;  // the output's Subject value
    bool text;            // unsigned output gets Content-Transfer-Encoding: 7bit
};

// The value of the entity's first field with its folds.
std::string contentTypeOf(const std::string& entity) {
    std::size_t end = entity.find("\r\n");
    while (entity[end + 2] == ' ' || entity[end + 2] == '\t') end = entity.find("\r\n", end + 2);
    return entity.substr(14, end - 14);
}

// The number of good signatures gpg finds over `data`; -1 when it rejects.
int goodSignatures(Gpg& gpg, const TempDir& dir, const std::string& data, const std::string& signature) {
    writeFile(dir.path() + "/data", data);
    writeFile(dir.path() + "/sig.asc", signature);
    GpgResult v = gpg.run({"--status-fd", "1", "--verify", dir.path() + "/sig.asc", dir.path() + "/data"});
    int good = 0;
    for (std::size_t at = 0; (at = v.out.find("[GNUPG:] GOODSIG", at)) != std::string::npos; ++at) ++good;
    return v.ok() ? good : -1;
}

TEST(ProtectedSubject, InnerSubjectTakesTheOuterOnesPlace) {
    MU_REQUIRE_GPG();
    TempDir dir;
    auto ring = readFile(dataPath("gpg/rsa.sec"));
    const std::string home = makeHome(dir.path() + "/home", std::vector<unsigned char>(ring.begin(), ring.end()));
    Gpg gpg;
    ASSERT_TRUE(gpg.importKeyFile(dataPath("gpg/rsa.sec")).ok());
    const std::string signedEntity = innerSigned(gpg);

    const Case cases[] = {
        {"protected-headers v1", "...", kProtectedV1, "Unsigned Encrypted Autocrypt", false},
        {"hp cipher", "[...]", kHpCipher, "Quarterly figures", false},
        {"encoded words", "...", kEncodedWord, kEncodedWordSubject, true},
        {"inner multipart/signed", "...", signedEntity, "Signed, then encrypted", false},
        {"marked, no inner Subject", "...", kMarkedWithoutSubject, "...", false},
        {"Subject without the mark", "Encrypted Message", kUnmarked, "Encrypted Message", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PgpMimeOptions envelope;
        envelope.subject = c.outerSubject;
        const std::string fields =
            "From: Sender <sender@example.org>\r\n"
            "To: Rsa Test <rsa@example.org>\r\n"
            "Subject: " +
            c.subject +
            "\r\n"
            "Date: Wed, 01 Jan 2020 12:00:00 +0000\r\n"
            "Message-ID: <fixture.1@example.org>\r\n"
            "MIME-Version: 1.0\r\n";

        // Unsigned: the entity's Content-Type and body, byte for byte.
        GpgResult encrypted = gpg.run({"--armor", "--encrypt", "-r", "rsa@example.org"}, c.entity);
        ASSERT_TRUE(encrypted.ok()) << encrypted.err;
        ToolResult r = runTool(home, pgpMimeMessage(encrypted.out, envelope));
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.out, fields + "Content-Type: " + contentTypeOf(c.entity) + "\r\n" +
                             (c.text ? "Content-Transfer-Encoding: 7bit\r\n" : "") + "\r\n" +
                             c.entity.substr(c.entity.find("\r\n\r\n") + 4));
        if (c.entity == signedEntity) {
            SignedParts inner = splitSigned(r.out);
            EXPECT_EQ(goodSignatures(gpg, dir, inner.first, inner.signature), 1);
        }

        // Signed: the re-wrapped signature still verifies over the entity.
        encrypted = gpg.run({"--armor", "--sign", "--encrypt", "--digest-algo", "SHA256", "-u", "rsa@example.org", "-r",
                             "rsa@example.org"},
                            c.entity);
        ASSERT_TRUE(encrypted.ok()) << encrypted.err;
        r = runTool(home, pgpMimeMessage(encrypted.out, envelope));
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        const std::string signedType =
            "Content-Type: multipart/signed; protocol=\"application/pgp-signature\"; micalg=\"pgp-sha256\"; \r\n";
        EXPECT_EQ(r.out.substr(0, fields.size() + signedType.size()), fields + signedType);
        SignedParts parts = splitSigned(r.out);
        EXPECT_EQ(parts.first, c.entity);
        EXPECT_EQ(goodSignatures(gpg, dir, parts.first, parts.signature), 1);
    }
}

}  // namespace
}  // namespace mailunwrap::test
