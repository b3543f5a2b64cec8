#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "mime/mime_charset.h"

namespace mailunwrap {
namespace {

TEST(MimeCharset, PlatformNamesMapToMimeNames) {
    struct Case {
        const char* platform;
        const char* mime;
    } cases[] = {
        {"8859_1", "ISO-8859-1"},     {"8859_9", "ISO-8859-9"},
        {"iso8859_2", "ISO-8859-2"},  {"ISO8859_5", "ISO-8859-5"},
        {"ISO8859-15", "ISO8859-15"}, {"ISO8859-7", "ISO-8859-7"},
        {"iso8859-3", "ISO-8859-3"},  {"8859_0", "8859_0"},
        {"8859-1", "8859-1"},         {"SJIS", "Shift_JIS"},
        {"sjis", "Shift_JIS"},        {"JIS", "ISO-2022-JP"},
        {"ISO2022JP", "ISO-2022-JP"}, {"EUC_JP", "euc-jp"},
        {"koi8_r", "koi8-r"},         {"EUC_CN", "euc-cn"},
        {"EUC_TW", "euc-tw"},         {"euc_kr", "euc-kr"},
        {"UTF-8", "UTF-8"},           {"ANSI_X3.4-1968", "ANSI_X3.4-1968"},
        {"ISO-8859-1", "ISO-8859-1"}, {"EUC-JP", "EUC-JP"},
    };
    for (const auto& c : cases) EXPECT_EQ(mimeCharsetName(c.platform), c.mime) << c.platform;
}

TEST(MimeCharset, NameSyntax) {
    for (const char* legal : {"utf-8", "ISO_8859-1:1987", "x+y.z", "7bit", "A"})
        EXPECT_TRUE(isLegalCharsetName(legal)) << legal;
    for (const char* illegal : {"", "-utf8", ".x", "utf 8", "\"utf-8\"", "utf-8//TRANSLIT", "a,b", "\xc3\xa9"})
        EXPECT_FALSE(isLegalCharsetName(illegal)) << illegal;
}

TEST(MimeCharset, HowCrLfIsWritten) {
    struct Case {
        const char* name;
        CrLfEncoding expected;
    } cases[] = {
        {"us-ascii", CrLfEncoding::Ascii},
        {"UTF-8", CrLfEncoding::Ascii},
        {"iso-8859-15", CrLfEncoding::Ascii},
        {"utf-7", CrLfEncoding::Ascii},
        {"UTF-16", CrLfEncoding::Other},
        {"utf-16le", CrLfEncoding::Other},
        {"UTF-32", CrLfEncoding::Other},
        {"x-no-such-set", CrLfEncoding::Unsupported},
        {"utf-8//IGNORE", CrLfEncoding::Unsupported},
    };
    for (const auto& c : cases) EXPECT_EQ(charsetCrLfEncoding(c.name), c.expected) << c.name;
}

// Sets LC_ALL for the life of the object.
class ScopedLcAll {
public:
    explicit ScopedLcAll(const char* value) {
        if (const char* old = std::getenv("LC_ALL")) old_ = old;
        setenv("LC_ALL", value, 1);
    }
    ~ScopedLcAll() {
        if (old_) setenv("LC_ALL", old_->c_str(), 1);
        else unsetenv("LC_ALL");
    }

private:
    std::optional<std::string> old_;
};

TEST(MimeCharset, DefaultFollowsTheEnvironmentLocale) {
    struct Case {
        const char* lcAll;
        const char* charset;
    } cases[] = {
        {"C", "ANSI_X3.4-1968"},
        {"C.UTF-8", "UTF-8"},
        // A locale that is not installed leaves the C locale.
        {"xx_YY.NOPE", "ANSI_X3.4-1968"},
    };
    for (const auto& c : cases) {
        ScopedLcAll env(c.lcAll);
        EXPECT_EQ(defaultMimeCharset(), c.charset) << c.lcAll;
    }
}

}  // namespace
}  // namespace mailunwrap
