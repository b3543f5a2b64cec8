#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/failures.h"
#include "openpgp/plaintext_stream.h"
#include "support/reference_crypto.h"

namespace mailunwrap {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Block = SecureBytes;

struct Cipher {
    int id;
    const char* name;
    std::size_t keyLength;
};
const Cipher kCiphers[] = {{2, "TripleDES", 24}, {3, "CAST-128", 16}, {4, "Blowfish", 16}, {6, "DES", 8},
                           {7, "AES-128", 16},   {8, "AES-192", 24},  {9, "AES-256", 32},  {10, "Twofish", 32}};

const std::string kMismatch =
    "mailunwrap::OpenPgpFailure: integrity check failed: modification detection code does not match the data";
const std::string kRefused = "mailunwrap::OpenPgpFailure: encrypted data without integrity protection refused";

Block sessionBlock(int algorithm, std::size_t keyLength, int checksumDelta = 0) {
    Block b = {static_cast<std::uint8_t>(algorithm)};
    unsigned sum = 0;
    for (std::size_t i = 0; i < keyLength; ++i) {
        b.push_back(static_cast<std::uint8_t>(0x31 * i + 0x17));
        sum += b.back();
    }
    sum += static_cast<unsigned>(checksumDelta);
    b.push_back(static_cast<std::uint8_t>(sum >> 8));
    b.push_back(static_cast<std::uint8_t>(sum));
    return b;
}

// CFB encryption (RFC 4880 13.9) starting from `iv`.
Bytes cfbEncrypt(const test::ReferenceCipher& cipher, Bytes iv, const Bytes& plain) {
    const std::size_t bs = cipher.blockSize();
    Bytes out(plain.size()), keystream(bs);
    for (std::size_t i = 0; i < plain.size(); ++i) {
        if (i % bs == 0) cipher.encrypt(iv.data(), keystream.data());
        out[i] = plain[i] ^ keystream[i % bs];
        iv[i % bs] = out[i];
    }
    return out;
}

struct Sealed {
    bool repeatMatches = true;      // the prefix's last two octets repeated
    std::uint8_t mdcHeader = 0xD3;  // first octet of the modification detection code packet
    bool appendMdc = true;
};

// The body of a tag-18 packet (after its version octet) or of a tag-9 packet
// holding `plain`, under the session key of `block`.
Bytes encryptData(const Cipher& c, const Block& block, int tag, const Bytes& plain, Sealed how = {}) {
    const test::ReferenceCipher cipher(c.id, Bytes(block.data() + 1, block.data() + block.size() - 2));
    const std::size_t bs = cipher.blockSize();
    Bytes prefix;
    for (std::size_t i = 0; i < bs; ++i) prefix.push_back(static_cast<std::uint8_t>(0xC5 ^ (i * 13)));
    prefix.push_back(prefix[bs - 2]);
    prefix.push_back(static_cast<std::uint8_t>(prefix[bs - 1] ^ (how.repeatMatches ? 0 : 0xFF)));
    if (tag == 18) {
        Bytes data = prefix;
        data.insert(data.end(), plain.begin(), plain.end());
        if (how.appendMdc) {
            data.push_back(how.mdcHeader);
            data.push_back(0x14);
            const Bytes hash = test::referenceHash(2, data);
            data.insert(data.end(), hash.begin(), hash.end());
        }
        return cfbEncrypt(cipher, Bytes(bs, 0), data);
    }
    Bytes out = cfbEncrypt(cipher, Bytes(bs, 0), prefix);
    Bytes rest = cfbEncrypt(cipher, Bytes(out.end() - static_cast<std::ptrdiff_t>(bs), out.end()), plain);
    out.insert(out.end(), rest.begin(), rest.end());
    return out;
}

Bytes sampleText(std::size_t n) {
    Bytes b(n);
    for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>("The quick brown fox\r\n"[i % 21]);
    return b;
}

// Hands out at most `step` octets per read.
class TricklingStream : public InputStream {
public:
    TricklingStream(const Bytes& data, std::size_t step) : in_(data.data(), data.size()), step_(step) {}
    std::size_t read(std::uint8_t* buf, std::size_t n) override { return in_.read(buf, std::min(n, step_)); }

private:
    MemoryInputStream in_;
    std::size_t step_;
};

Bytes readAll(InputStream& in, std::size_t chunk) {
    Bytes out, buf(chunk);
    while (std::size_t n = in.read(buf.data(), chunk)) out.insert(out.end(), buf.data(), buf.data() + n);
    return out;
}

// The report of the integrity check, "" when it passes.
std::string integrityReport(PlaintextStream& s) {
    try {
        s.checkIntegrity();
        return "";
    } catch (const Failure& f) {
        return f.report();
    }
}

std::string openReport(const Block& block, int tag, const Bytes* body) {
    try {
        MemoryInputStream in(body ? body->data() : nullptr, body ? body->size() : 0);
        auto s = openEncryptedData(block, tag, body ? &in : nullptr);
        readAll(*s, 4096);
        s->checkIntegrity();
        return "";
    } catch (const Failure& f) {
        return f.report();
    }
}

// Every cipher decrypts integrity-protected data.
TEST(CryptoPlaintext, EachCipher) {
    const Bytes plain = sampleText(100003);
    for (const Cipher& c : kCiphers) {
        SCOPED_TRACE(c.name);
        const Block block = sessionBlock(c.id, c.keyLength);
        const Bytes body = encryptData(c, block, 18, plain);
        MemoryInputStream in(body.data(), body.size());
        auto s = openEncryptedData(block, 18, &in);
        EXPECT_EQ(readAll(*s, 65536), plain);
        EXPECT_EQ(integrityReport(*s), "");
        // The same with the body trickling in and small reads.
        TricklingStream slow(body, 3);
        auto t = openEncryptedData(block, 18, &slow);
        EXPECT_EQ(readAll(*t, 7), plain);
        EXPECT_EQ(integrityReport(*t), "");
    }
}

// A body that notes whether anything read it.
class WatchedStream : public InputStream {
public:
    explicit WatchedStream(const Bytes& data) : in_(data.data(), data.size()) {}
    std::size_t read(std::uint8_t* buf, std::size_t n) override {
        touched = true;
        return in_.read(buf, n);
    }
    bool touched = false;

private:
    MemoryInputStream in_;
};

// Data without integrity protection is refused once the session block's
// checksum holds, before any octet of it is read, let alone decrypted:
// tag 9 under every cipher, the bodies of tags 0, 8 and 11 taken like it,
// and a session key that names no cipher, whatever the data packet.
TEST(CryptoPlaintext, DataWithoutIntegrityProtectionIsRefused) {
    const Bytes plain = sampleText(1000);
    struct Case {
        std::string name;
        Block block;
        int tag;
        Bytes body;
        std::string report;
    };
    std::vector<Case> cases;
    for (const Cipher& c : kCiphers) {
        const Block block = sessionBlock(c.id, c.keyLength);
        cases.push_back({std::string("tag 9, ") + c.name, block, 9, encryptData(c, block, 9, plain), kRefused});
    }
    const Cipher& aes = kCiphers[4];
    const Block aesBlock = sessionBlock(aes.id, aes.keyLength);
    const Bytes aes18 = encryptData(aes, aesBlock, 18, plain);
    for (int tag : {0, 8, 11}) cases.push_back({"tag " + std::to_string(tag), aesBlock, tag, aes18, kRefused});
    cases.push_back({"algorithm 0, tag 18", sessionBlock(0, 16), 18, plain, kRefused});
    cases.push_back({"algorithm 0, tag 9", sessionBlock(0, 16), 9, plain, kRefused});
    cases.push_back({"algorithm 0 without a key", sessionBlock(0, 0), 18, plain, kRefused});
    cases.push_back({"tag 9 with a cipher the filter lacks (IDEA)", sessionBlock(1, 16), 9, plain, kRefused});
    cases.push_back({"the checksum comes first", sessionBlock(aes.id, aes.keyLength, 1), 9,
                     encryptData(aes, aesBlock, 9, plain), "mailunwrap::KeyValidationFailure: key checksum failed"});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WatchedStream body(c.body);
        try {
            openEncryptedData(c.block, c.tag, &body);
            ADD_FAILURE() << "opened";
        } catch (const Failure& f) {
            EXPECT_EQ(f.report(), c.report);
        }
        EXPECT_FALSE(body.touched);
    }
    // Without a data packet, algorithm 0 is refused all the same.
    EXPECT_EQ(openReport(sessionBlock(0, 16), -1, nullptr), kRefused);
}

TEST(CryptoPlaintext, IntegrityCheck) {
    const Cipher& aes = kCiphers[4];
    const Block block = sessionBlock(aes.id, aes.keyLength);
    const Bytes plain = sampleText(70000);
    auto flipped = [&](std::size_t at) {
        Bytes b = encryptData(aes, block, 18, plain);
        b[at] ^= 0x01;
        return b;
    };
    const std::size_t end = plain.size() + 18 + 22;
    struct Case {
        const char* name;
        Bytes body;
        bool passes;
    } cases[] = {
        {"intact", encryptData(aes, block, 18, plain), true},
        {"prefix repeat octets differ", encryptData(aes, block, 18, plain, {.repeatMatches = false}), true},
        {"plaintext octet changed", flipped(5000), false},
        {"last plaintext octet changed", flipped(end - 23), false},
        {"hash octet changed", flipped(end - 1), false},
        {"length octet of the code changed", flipped(end - 21), false},
        {"wrong packet tag of the code", encryptData(aes, block, 18, plain, {.mdcHeader = 0xD2}), false},
        {"no code: the last 22 plaintext octets are taken for it",
         encryptData(aes, block, 18, plain, {.appendMdc = false}), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MemoryInputStream in(c.body.data(), c.body.size());
        auto s = openEncryptedData(block, 18, &in);
        Bytes got = readAll(*s, 65536);
        if (c.passes) {
            EXPECT_EQ(got, plain);
        }
        EXPECT_EQ(integrityReport(*s), c.passes ? "" : kMismatch);
        EXPECT_EQ(integrityReport(*s), c.passes ? "" : kMismatch);  // asking again gives the same answer
    }
    // The check reads what is left itself.
    Bytes body = encryptData(aes, block, 18, plain);
    MemoryInputStream in(body.data(), body.size());
    EXPECT_EQ(integrityReport(*openEncryptedData(block, 18, &in)), "");
}

TEST(CryptoPlaintext, EmptyPlaintext) {
    for (const Cipher* c : {&kCiphers[1], &kCiphers[4]}) {
        SCOPED_TRACE(c->name);
        const Block block = sessionBlock(c->id, c->keyLength);
        Bytes body = encryptData(*c, block, 18, {});
        MemoryInputStream in(body.data(), body.size());
        auto s = openEncryptedData(block, 18, &in);
        EXPECT_TRUE(readAll(*s, 10).empty());
        EXPECT_EQ(integrityReport(*s), "");
    }
}

TEST(CryptoPlaintext, OpeningFailures) {
    const Cipher& aes = kCiphers[4];
    const Block block = sessionBlock(aes.id, aes.keyLength);
    const Bytes good18 = encryptData(aes, block, 18, sampleText(100));
    const Bytes prefixOnly18 = encryptData(aes, block, 18, {}, {.appendMdc = false});
    const Bytes short18(good18.begin(), good18.begin() + 18 + 21);
    const Bytes inPrefix(good18.begin(), good18.begin() + 17);
    const std::string startFailure = "mailunwrap::OpenPgpFailure: Exception starting decryption";
    struct Case {
        const char* name;
        Block block;
        int tag;
        const Bytes* body;
        std::string report;  // a prefix of the expected report
    } cases[] = {
        {"session block of 2 octets", Block{7, 0}, 18, &good18, "mailunwrap::IndexFailure"},
        {"empty session block", Block{}, 18, &good18, "mailunwrap::IndexFailure"},
        {"checksum one too high", sessionBlock(7, 16, 1), 18, &good18,
         "mailunwrap::KeyValidationFailure: key checksum failed"},
        {"checksum one too low", sessionBlock(7, 16, -1), 18, &good18,
         "mailunwrap::KeyValidationFailure: key checksum failed"},
        {"checksum checked before the algorithm", sessionBlock(1, 16, 1), 18, &good18,
         "mailunwrap::KeyValidationFailure: key checksum failed"},
        {"IDEA", sessionBlock(1, 16), 18, &good18, "mailunwrap::OpenPgpFailure: cannot recognise cipher"},
        {"SAFER", sessionBlock(5, 16), 18, &good18, "mailunwrap::OpenPgpFailure: cannot recognise cipher"},
        {"Camellia-128", sessionBlock(11, 16), 18, &good18, "mailunwrap::OpenPgpFailure: cannot recognise cipher"},
        {"algorithm 12", sessionBlock(12, 24), 18, &good18, "mailunwrap::OpenPgpFailure: cannot recognise cipher"},
        {"algorithm 13", sessionBlock(13, 32), 18, &good18, "mailunwrap::OpenPgpFailure: cannot recognise cipher"},
        {"algorithm 255", sessionBlock(255, 16), 18, &good18, "mailunwrap::OpenPgpFailure: cannot recognise cipher"},
        {"AES with a 5-octet key", sessionBlock(7, 5), 18, &good18, startFailure},
        {"AES-256 with an AES-128 key", sessionBlock(9, 16), 18, &good18, startFailure},
        {"DES with a 16-octet key", sessionBlock(6, 16), 18, &good18, startFailure},
        {"Twofish with no key", sessionBlock(10, 0), 18, &good18, startFailure},
        {"no data packet", block, -1, nullptr, startFailure},
        {"data ends inside the prefix", block, 18, &inPrefix, startFailure},
        {"tag 18 data with 21 octets after the prefix", block, 18, &short18, startFailure},
        {"tag 18 data with the prefix only", block, 18, &prefixOnly18, startFailure},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string report = openReport(c.block, c.tag, c.body);
        EXPECT_EQ(report.substr(0, c.report.size()), c.report) << report;
        EXPECT_FALSE(report.empty());
    }
}

// A body whose reader fails after some octets, as a cut-short packet does.
class FailingStream : public InputStream {
public:
    FailingStream(const Bytes& data, std::size_t failAt) : data_(data), failAt_(failAt) {}
    std::size_t read(std::uint8_t* buf, std::size_t n) override {
        if (pos_ >= failAt_) throw EndOfInputFailure("premature end of stream in PartialInputStream");
        n = std::min(n, failAt_ - pos_);
        std::copy(data_.data() + pos_, data_.data() + pos_ + n, buf);
        pos_ += n;
        return n;
    }

private:
    const Bytes& data_;
    std::size_t failAt_, pos_ = 0;
};

TEST(CryptoPlaintext, FailuresOfTheBody) {
    const Cipher& aes = kCiphers[4];
    const Block block = sessionBlock(aes.id, aes.keyLength);
    const Bytes body = encryptData(aes, block, 18, sampleText(200000));
    // While opening: reported as a failure to start.
    FailingStream early(body, 30);
    try {
        openEncryptedData(block, 18, &early);
        ADD_FAILURE();
    } catch (const Failure& f) {
        EXPECT_EQ(f.report(), "mailunwrap::OpenPgpFailure: Exception starting decryption");
    }
    // Later: passed on unchanged.
    FailingStream late(body, 100000);
    auto s = openEncryptedData(block, 18, &late);
    try {
        readAll(*s, 4096);
        ADD_FAILURE();
    } catch (const Failure& f) {
        EXPECT_EQ(f.report(), "mailunwrap::EndOfInputFailure: premature end of stream in PartialInputStream");
    }
}

}  // namespace
}  // namespace mailunwrap
