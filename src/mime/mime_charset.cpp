/*
 * Checks charset names, asks iconv how a set writes CR LF, maps platform codeset names to MIME
 * names, and reads the default codeset from the environment. charsetCrLfEncoding reaches iconv
 * only after isLegalCharsetName accepts the name. defaultMimeCharset feeds platformDefaultCharset
 * into mimeCharsetName.
 */
#include "mime/mime_charset.h"

#include <iconv.h>
#include <langinfo.h>
#include <locale.h>

#include <cerrno>
#include <cstdint>

#include "base/ascii.h"

namespace mailunwrap {

namespace {

bool isAsciiAlnum(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

// The ISO-8859 part number n when `name` is prefix followed by one digit
// from 1 to 9, else 0.
char iso8859Part(std::string_view name, std::string_view prefix) {
    // Exactly one character may follow the prefix: "8859_1" gives '1', but "8859_15" and "8859_0"
    // give 0 and pass through unchanged.
    if (name.size() != prefix.size() + 1) return 0;
    if (!startsWithIgnoreAsciiCase(name, prefix)) return 0;
    char n = name.back();
    return (n >= '1' && n <= '9') ? n : 0;
}

}  // namespace

bool isLegalCharsetName(std::string_view name) {
    // Example: "utf-8" is legal; "-x" and "a b" are not.
    if (name.empty() || !isAsciiAlnum(name.front())) return false;
    for (char c : name) {
        if (!isAsciiAlnum(c) && c != '-' && c != '+' && c != ':' && c != '_' && c != '.') return false;
    }
    return true;
}

CrLfEncoding charsetCrLfEncoding(std::string_view name) {
    if (!isLegalCharsetName(name)) return CrLfEncoding::Unsupported;
    std::string to(name);
    // Converts the two bytes CR LF from ASCII into the named set to see what the set produces.
    iconv_t cd = iconv_open(to.c_str(), "ASCII");
    // (iconv_t)-1 is how iconv_open fails.
    if (cd == reinterpret_cast<iconv_t>(-1)) return CrLfEncoding::Unsupported;  // NOLINT(performance-no-int-to-ptr)
    char in[] = "\r\n";
    char* inPtr = in;
    std::size_t inLeft = 2;
    char out[32];
    char* outPtr = out;
    std::size_t outLeft = sizeof out;
    std::size_t rc = iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft);
    bool converted = rc != static_cast<std::size_t>(-1) && inLeft == 0;
    // Stateful sets may need a closing shift sequence.
    if (converted && iconv(cd, nullptr, nullptr, &outPtr, &outLeft) == static_cast<std::size_t>(-1)) converted = false;
    iconv_close(cd);
    if (!converted) return CrLfEncoding::Other;
    // Counts the bytes written, including any closing shift sequence. Example: UTF-16BE writes 00
    // 0D 00 0A, four bytes, so it is Other; US-ASCII writes 0D 0A, so it is Ascii.
    std::size_t len = sizeof out - outLeft;
    bool ascii = len == 2 && static_cast<std::uint8_t>(out[0]) == 0x0d && static_cast<std::uint8_t>(out[1]) == 0x0a;
    return ascii ? CrLfEncoding::Ascii : CrLfEncoding::Other;
}

std::string mimeCharsetName(std::string_view platformName) {
    for (std::string_view prefix : {"8859_", "iso8859_", "iso8859-"}) {
        // The digit is appended as a character: "ISO8859-5" gives "ISO-8859-5".
        if (char n = iso8859Part(platformName, prefix)) return std::string("ISO-8859-") + n;
    }
    static constexpr std::string_view kMap[][2] = {
        {"SJIS", "Shift_JIS"}, {"JIS", "ISO-2022-JP"}, {"ISO2022JP", "ISO-2022-JP"}, {"EUC_JP", "euc-jp"},
        {"KOI8_R", "koi8-r"},  {"EUC_CN", "euc-cn"},   {"EUC_TW", "euc-tw"},         {"EUC_KR", "euc-kr"},
    };
    for (const auto& entry : kMap) {
        if (equalsIgnoreAsciiCase(platformName, entry[0])) return std::string(entry[1]);
    }
    return std::string(platformName);
}

std::string platformDefaultCharset() {
    // newlocale reads the environment the way setlocale(LC_ALL, "") would,
    // but leaves the process's global locale alone.
    locale_t loc = newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(0));
    // A locale that is not installed falls back to C before the code gives up.
    if (loc == static_cast<locale_t>(0)) loc = newlocale(LC_CTYPE_MASK, "C", static_cast<locale_t>(0));
    if (loc == static_cast<locale_t>(0)) return "8859_1";
    const char* codeset = nl_langinfo_l(CODESET, loc);
    std::string name = (codeset != nullptr && *codeset != '\0') ? codeset : "8859_1";
    // codeset points into loc, so it is copied into name before freelocale releases loc.
    freelocale(loc);
    return name;
}

std::string defaultMimeCharset() { return mimeCharsetName(platformDefaultCharset()); }

}  // namespace mailunwrap
