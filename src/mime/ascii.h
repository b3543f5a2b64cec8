// ASCII case helpers for header names, media types and encoding names.
#pragma once

#include <string>

namespace mailunwrap {

inline std::string lowerAscii(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

}  // namespace mailunwrap
