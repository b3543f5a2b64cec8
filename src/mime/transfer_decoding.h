// Undoing a Content-Transfer-Encoding (RFC 2045 section 6) as a stream.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/streams.h"

namespace mailunwrap {

// The encoding name of a Content-Transfer-Encoding value: its first atom
// (comments and other tokens skipped), else the whole value trimmed.
// Raises IOFailure "Unbalanced comments" / "Unbalanced quoted string".
std::string encodingName(std::string_view value);

// True for "7bit", "8bit" and "binary" (any case): bytes pass unchanged.
bool isIdentityEncoding(std::string_view name);

// Wraps raw in the decoder for the encoding name (absent: unchanged).
// Raises IOFailure "Unknown encoding: <name>" for a name not known; decoding
// failures happen later, while the stream is read.
std::unique_ptr<InputStream> decodeStream(std::unique_ptr<InputStream> raw, const std::optional<std::string>& name);

}  // namespace mailunwrap
