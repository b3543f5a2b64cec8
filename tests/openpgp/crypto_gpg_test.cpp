// Messages encrypted by gpg, opened with the session key gpg reports, down to
// the literal data.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>


#include "base/failures.h"
#include "compress/decompression.h"
#include "openpgp/bcpg_input_stream.h"
#include "openpgp/plaintext_stream.h"
#include "support/gpg.h"
#include "support/reference_crypto.h"

namespace mailunwrap {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes readAll(InputStream& in) {
    Bytes out, buf(8192);
    while (std::size_t n = in.read(buf.data(), buf.size())) out.insert(out.end(), buf.data(), buf.data() + n);
    return out;
}

// "9:HEX..." as gpg prints it, into a session block with its checksum.
SecureBytes sessionBlockOf(const std::string& gpgErr) {
    const std::string marker = "session key: '";
    std::size_t at = gpgErr.find(marker);
    EXPECT_NE(at, std::string::npos) << gpgErr;
    at += marker.size();
    std::size_t colon = gpgErr.find(':', at), end = gpgErr.find('\'', colon);
    SecureBytes block = {static_cast<std::uint8_t>(std::stoi(gpgErr.substr(at, colon - at)))};
    std::vector<std::uint8_t> key = test::fromHex(gpgErr.substr(colon + 1, end - colon - 1));
    unsigned sum = 0;
    for (std::uint8_t b : key) sum += b;
    block.insert(block.end(), key.begin(), key.end());
    block.push_back(static_cast<std::uint8_t>(sum >> 8));
    block.push_back(static_cast<std::uint8_t>(sum));
    return block;
}

struct Opened {
    Bytes literal;
    std::string integrity;  // the integrity check's report, "" when it passes
    int dataTag = 0;
    int compression = -1;  // -1: no compressed data packet
};

// Skips the session key packets, opens the data packet and reads the
// (possibly compressed) literal data packet inside it.
Opened open(const std::string& message, const SecureBytes& block) {
    Opened r;
    BcpgInputStream packets(std::make_unique<MemoryInputStream>(message));
    while (packets.nextPacketTag() == tags::kPublicKeyEncSession) packets.skipPacket();
    auto data = packets.readPacketHeader();
    r.dataTag = data->tag;
    if (r.dataTag == tags::kSymEncIntegrityProtected) {
        EXPECT_EQ(data->body->readByte(), 1);  // version
    }
    std::unique_ptr<PlaintextStream> owned = openEncryptedData(block, r.dataTag, data->body.get());
    PlaintextStream* plain = owned.get();  // read by `inner`, which owns it

    BcpgInputStream inner(std::move(owned));
    auto packet = inner.readPacketHeader();
    InputStream* decompressed = nullptr;  // read by `literalReader`, which owns it
    std::unique_ptr<BcpgInputStream> literalReader;
    if (packet->tag == tags::kCompressedData) {
        r.compression = packet->body->readByte();
        std::unique_ptr<InputStream> stream = decompressingStream(r.compression, std::move(packet->body));
        decompressed = stream.get();
        literalReader = std::make_unique<BcpgInputStream>(std::move(stream));
        packet = literalReader->readPacketHeader();
    }
    EXPECT_EQ(packet->tag, tags::kLiteralData);
    InputStream& literal = *packet->body;
    literal.readByte();  // format
    int nameLength = literal.readByte();
    std::vector<std::uint8_t> skip(static_cast<std::size_t>(nameLength) + 4);
    readExactly(literal, skip.data(), skip.size());
    r.literal = readAll(literal);
    if (decompressed) drain(*decompressed);
    try {
        plain->checkIntegrity();
    } catch (const Failure& f) {
        r.integrity = f.report();
    }
    return r;
}

TEST(CryptoGpg, GpgMessagesOpenWithTheirSessionKey) {
    MU_REQUIRE_GPG();
    test::Gpg gpg;
    ASSERT_TRUE(gpg.run({"--quick-gen-key", "Crypto Test <crypto@example.org>", "rsa1024", "encr", "never"}).ok());

    std::string text;
    for (int i = 0; text.size() < 200000; ++i) text += "Line " + std::to_string(i) + " of a longer message body.\r\n";
    for (int i = 0; i < 5000; ++i) text += static_cast<char>(i * 131 % 256);

    struct Case {
        const char* cipher;
        const char* compression;
        bool integrityProtected;
        int cipherId, compressionId;
    } cases[] = {
        {"3DES", "zip", true, 2, 1},
        {"CAST5", "zlib", true, 3, 2},
        {"BLOWFISH", "bzip2", true, 4, 3},
        {"AES", "none", true, 7, -1},
        {"AES192", "zip", true, 8, 1},
        {"AES256", "zlib", true, 9, 2},
        {"TWOFISH", "bzip2", true, 10, 3},
        // gpg's tag 9 data, which its true session key does not open.
        {"CAST5", "zip", false, 3, 1},
        {"AES", "bzip2", false, 7, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.cipher) + " " + c.compression + (c.integrityProtected ? " mdc" : " no mdc"));
        std::vector<std::string> args = {"--cipher-algo", c.cipher, "--compress-algo", c.compression};
        if (!c.integrityProtected) args.push_back("--rfc2440");
        for (const char* a : {"-r", "crypto@example.org", "--encrypt"}) args.push_back(a);
        test::GpgResult enc = gpg.run(args, text);
        ASSERT_TRUE(enc.ok()) << enc.err;
        test::GpgResult dec = gpg.run({"--show-session-key", "--ignore-mdc-error", "--decrypt"}, enc.out);
        ASSERT_EQ(dec.out, text) << dec.err;

        auto block = sessionBlockOf(dec.err);
        EXPECT_EQ(block[0], c.cipherId);
        if (!c.integrityProtected) {
            try {
                open(enc.out, block);
                ADD_FAILURE() << "tag 9 data opened";
            } catch (const Failure& f) {
                EXPECT_EQ(f.report(),
                          "mailunwrap::OpenPgpFailure: encrypted data without integrity protection refused");
            }
            continue;
        }
        Opened r = open(enc.out, block);
        EXPECT_EQ(r.dataTag, 18);
        EXPECT_EQ(r.compression, c.compressionId);
        EXPECT_EQ(std::string(r.literal.begin(), r.literal.end()), text);
        EXPECT_EQ(r.integrity, "");

        // One changed octet in the modification detection code.
        std::string tampered = enc.out;
        tampered[tampered.size() - 5] ^= 0x40;
        Opened t = open(tampered, block);
        EXPECT_EQ(
            t.integrity,
            "mailunwrap::OpenPgpFailure: integrity check failed: modification detection code does not match the data");
    }
}

}  // namespace
}  // namespace mailunwrap
