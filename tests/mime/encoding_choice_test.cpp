/*
 * Checks how chooseTransferEncoding picks 7bit, quoted-printable or base64 for a body, given
 * either an in-memory string or an InputStream. The Table test runs every row twice with the same
 * TransferEncodingInput, first with hasName false and then true, because a named data source
 * changes the answer for some charsets and for non-text content. FromStream feeds bytes one at a
 * time through TrickleStream. It shows that line lengths are counted across reads, that non-text
 * scanning stops early, and how a null or failing source is answered.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "base/failures.h"
#include "mime/transfer_encoding_choice.h"

namespace mailunwrap {
namespace {

// Mostly ASCII with three bytes above 0x7F, so a text part gets quoted-printable unless a named
// source turns that into base64.
const std::string kMostlyAscii =
    "Gr\xfc\xdf"
    "e aus K\xf6ln, mostly plain text.\r\n";

struct Case {
    const char* what;
    bool isText;
    std::optional<std::string> charset;
    std::string content;
    const char* unnamed;  // expected without a data source name
    const char* named;    // expected with one
};

TEST(TransferEncodingChoice, Table) {
    // 998 bytes is the longest line still accepted as 7bit; 999 and 1000 push a text body to
    // quoted-printable.
    const std::string line998(998, 'x'), line999(999, 'x'), line1000(1000, 'x');
    // Bytes 0x7F and up, and control bytes other than tab, CR and LF, count as non-ASCII. Text
    // goes to base64 when they are at least as many as the ASCII bytes, so 3 against 3 gives
    // base64 while 3 against 4 gives quoted-printable. With a name, UTF-16/UTF-32 charsets, a
    // malformed name and an empty name turn quoted-printable into base64, but a well-formed
    // unknown name does not.
    const Case cases[] = {
        {"empty text", true, std::nullopt, "", "7bit", "7bit"},
        {"ascii text", true, "us-ascii", "Hello,\tworld\r\nBye\n", "7bit", "7bit"},
        {"998-byte line", true, std::nullopt, line998 + "\r\n" + line998, "7bit", "7bit"},
        {"999-byte line", true, std::nullopt, "ab\r\n" + line999, "quoted-printable", "quoted-printable"},
        {"1000-byte line", true, "us-ascii", line1000, "quoted-printable", "quoted-printable"},
        {"a lone CR ends a line", true, std::nullopt, line998 + "\r" + line998, "7bit", "7bit"},
        {"mostly ascii", true, std::nullopt, kMostlyAscii, "quoted-printable", "quoted-printable"},
        {"control bytes are non-ascii", true, std::nullopt, std::string("ab\0\x1b", 4), "base64", "base64"},
        {"as much non-ascii as ascii", true, std::nullopt,
         "\xe9\xe8\x7f"
         "abc",
         "base64", "base64"},
        {"more ascii by one", true, std::nullopt,
         "\xe9\xe8\x7f"
         "abcd",
         "quoted-printable", "quoted-printable"},
        {"utf-8", true, "utf-8", kMostlyAscii, "quoted-printable", "quoted-printable"},
        {"utf-16", true, "utf-16", kMostlyAscii, "quoted-printable", "base64"},
        {"UTF-16BE", true, "UTF-16BE", kMostlyAscii, "quoted-printable", "base64"},
        {"utf-32le", true, "utf-32le", kMostlyAscii, "quoted-printable", "base64"},
        {"utf-16 long ascii line", true, "utf-16", line1000, "quoted-printable", "base64"},
        {"utf-16 short ascii", true, "utf-16", "plain", "7bit", "7bit"},
        {"utf-16 mostly non-ascii", true, "utf-16", std::string("\xfe\xff\0a", 4), "base64", "base64"},
        {"illegal charset name", true, "utf 8", kMostlyAscii, "quoted-printable", "base64"},
        {"empty charset name", true, "", kMostlyAscii, "quoted-printable", "base64"},
        {"unsupported charset", true, "x-no-such-set", kMostlyAscii, "quoted-printable", "quoted-printable"},
        {"octet-stream, one high byte", false, std::nullopt, "plain text\x80 more", "base64", "base64"},
        {"octet-stream, a NUL", false, std::nullopt, std::string("a\0b", 3), "base64", "base64"},
        {"ascii non-text", false, std::nullopt, "a=b\r\n", "7bit", "7bit"},
        {"long-lined ascii non-text", false, std::nullopt, line1000, "base64", "quoted-printable"},
        {"long line and a high byte", false, std::nullopt, line1000 + "\xff", "base64", "base64"},
        {"non-text ignores charset", false, "utf-16", line1000, "base64", "quoted-printable"},
    };
    // Only hasName changes between the two calls on the same content.
    for (const auto& c : cases) {
        TransferEncodingInput in{c.isText, c.charset, false};
        EXPECT_EQ(chooseTransferEncoding(in, c.content), c.unnamed) << c.what;
        in.hasName = true;
        EXPECT_EQ(chooseTransferEncoding(in, c.content), c.named) << c.what << " (named)";
    }
}

// Delivers its bytes one at a time, then optionally fails.
class TrickleStream : public InputStream {
public:
    TrickleStream(std::string data, bool failAtEnd) : data_(std::move(data)), failAtEnd_(failAtEnd) {}
    // The requested length is ignored and exactly one byte is written per call, so any line or
    // byte counting in the reader must carry over between calls.
    std::size_t read(std::uint8_t* buf, std::size_t) override {
        if (pos_ == data_.size()) {
            // Reached only after every byte has been handed out, so a caller that stops early
            // never sees it.
            if (failAtEnd_) throw TransferDecodingFailure("BASE64Decoder: Error in encoded stream: test");
            return 0;
        }
        buf[0] = static_cast<std::uint8_t>(data_[pos_++]);
        return 1;
    }
    // Bytes delivered so far, used to show where a scan stopped.
    std::size_t consumed() const { return pos_; }

private:
    std::string data_;
    bool failAtEnd_;
    std::size_t pos_ = 0;
};

TEST(TransferEncodingChoice, FromStream) {
    const TransferEncodingInput text{true, std::nullopt, false};
    const TransferEncodingInput namedText{true, std::nullopt, true};
    const TransferEncodingInput binary{false, std::nullopt, false};

    // Lines are counted across reads.
    TrickleStream longLine(std::string(999, 'x'), false);
    // The 999 bytes arrive in 999 reads, yet they must still be seen as one line longer than 998.
    EXPECT_EQ(chooseTransferEncoding(text, &longLine), "quoted-printable");

    // Other types stop reading at the first non-ASCII byte.
    TrickleStream stopsEarly("ab\x80" + std::string(100, 'x'), true);
    EXPECT_EQ(chooseTransferEncoding(binary, &stopsEarly), "base64");
    // The third byte is 0x80; a count of 3 shows that the 100 bytes after it and the throwing end
    // were never read.
    EXPECT_EQ(stopsEarly.consumed(), 3u);

    // A source that cannot deliver.
    EXPECT_EQ(chooseTransferEncoding(namedText, nullptr), "base64");
    // With no stream, only the named text source got base64; the unnamed one falls back to 7bit.
    EXPECT_EQ(chooseTransferEncoding(text, nullptr), "7bit");

    // A read failure ends the scan; the bytes before it decide.
    TrickleStream failing("plain", true);
    // The failure thrown after "plain" does not escape; the five ASCII bytes already read decide
    // on 7bit.
    EXPECT_EQ(chooseTransferEncoding(namedText, &failing), "7bit");
}

}  // namespace
}  // namespace mailunwrap
