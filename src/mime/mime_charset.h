// Character-set names: their syntax, what the platform's converter knows of
// them, and the default charset labelled on text without one.
#pragma once

#include <string>
#include <string_view>

namespace mailunwrap {

// True when `name` is a legal character-set name: not empty, made only of
// ASCII letters, digits, '-', '+', ':', '_' and '.', and beginning with a
// letter or a digit.
bool isLegalCharsetName(std::string_view name);

enum class CrLfEncoding {
    Ascii,        // the set writes CR LF as the two bytes 0D 0A
    Other,        // it writes something else (UTF-16, UTF-32, EBCDIC, ...)
    Unsupported,  // the platform does not know the set
};

// How the character set `name` writes CR LF, asked of the platform's iconv.
// A byte-order mark counts as part of the encoding, so "UTF-16" (which
// writes one) is Other like "UTF-16BE". A set that cannot write CR LF at all
// is Other too. `name` must be legal (isLegalCharsetName); an illegal name
// is reported Unsupported, and never reaches iconv.
CrLfEncoding charsetCrLfEncoding(std::string_view name);

// The MIME name of a platform character-set name: 8859_n, iso8859_n and
// iso8859-n (n from 1 to 9) become ISO-8859-n, SJIS Shift_JIS, JIS and
// ISO2022JP ISO-2022-JP, EUC_JP, KOI8_R, EUC_CN, EUC_TW and EUC_KR euc-jp,
// koi8-r, euc-cn, euc-tw and euc-kr (all compared ignoring case); any other
// name is returned unchanged.
std::string mimeCharsetName(std::string_view platformName);

// The platform's default character set name: the codeset of the LC_CTYPE
// locale that the environment selects (LC_ALL, LC_CTYPE, LANG), asked
// without touching the process's own locale. When the environment names a
// locale that is not installed, the C locale is the default, as it is for
// a process whose setlocale(LC_ALL, "") fails; glibc calls its codeset
// "ANSI_X3.4-1968". "8859_1" when no codeset can be had at all.
std::string platformDefaultCharset();

// The charset labelled on text content that has none and is not 7bit:
// mimeCharsetName(platformDefaultCharset()). Worked out afresh each call.
std::string defaultMimeCharset();

}  // namespace mailunwrap
