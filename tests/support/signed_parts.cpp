/*
 * Cuts the two parts out of a multipart/signed output by plain string search for the delimiter
 * built from its boundary parameter.
 */
#include "support/signed_parts.h"

namespace mailunwrap::test {

SignedParts splitSigned(const std::string& out) {
    std::size_t at = out.find("boundary=\"");
    if (at == std::string::npos) return {};
    at += 10;
    const std::string delim = "--" + out.substr(at, out.find('"', at) - at);
    std::size_t a = out.find(delim + "\r\n");
    std::size_t b = out.find("\r\n" + delim + "\r\n", a);
    std::size_t c = out.find("\r\n" + delim + "--\r\n", b);
    if (a == std::string::npos || b == std::string::npos || c == std::string::npos) return {};
    SignedParts p;
    // With boundary="b" the delimiter is "--b": the first part starts after "--b" CR LF, hence +
    // 2, and the second after CR LF "--b" CR LF, hence + 4.
    p.first = out.substr(a + delim.size() + 2, b - (a + delim.size() + 2));
    std::string second = out.substr(b + delim.size() + 4, c - (b + delim.size() + 4));
    p.signature = second.substr(second.find("\r\n\r\n") + 4);
    return p;
}

}  // namespace mailunwrap::test
