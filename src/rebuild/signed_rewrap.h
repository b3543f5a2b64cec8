// Re-wrapping decrypted, signed content as multipart/signed (RFC 3156
// section 5): the decrypted entity as first part, the signatures ASCII
// armored as second part.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "mime/mime_part.h"
#include "openpgp/pgp_signature.h"

namespace mailunwrap {

// The "micalg" name of an OpenPGP hash algorithm (RFC 4880 section 9.4),
// without the "pgp-" prefix; absent for algorithms that have none.
std::optional<std::string> micalgName(int hashAlgorithm);

// A new multipart boundary: "----=_Part_", a per-process counter, "_", a
// per-process number, ".", and the current time in milliseconds.
std::string newBoundary();

// The media type string of a multipart/signed content for the micalg name:
// the boundary parameter always starts a folded line of its own.
std::string signedContentType(const std::string& micalg, const std::string& boundary);

// What becomes of one signature of the decrypted data. A mail reader hashes
// the first part of the multipart/signed output with its line ends made
// CR LF; the rebuild writes the entity's header lines anew (each ended by
// CR LF, and an empty line added when there was none). So a signature is
// kept only where it still covers what the reader will hash.
enum class SignatureFate {
    Kept,
    // A binary (0x00) signature: the first part as written, every bare LF
    // made CR LF, is not the decrypted data byte for byte.
    BinaryDataChanged,
    // A text (0x01) signature: the two differ even after text
    // canonicalisation (every bare LF made CR LF in both).
    TextChanged,
    // Neither a binary nor a text document signature.
    OtherType,
};

// The fate of each of `signatures`, in order, for the `entity` parsed from
// `decrypted`.
std::vector<SignatureFate> signatureFates(const MimeBodyPart& entity, const ByteRange& decrypted,
                                          const std::vector<PGPSignature>& signatures);

// Replaces the content of `message` with a multipart/signed object holding
// `entity` unchanged and the armored `signatures`. False, with `message`
// untouched, when the first signature's hash algorithm has no micalg name
// or the signatures do not all use the same one.
bool rewrapSigned(MimePart& message, std::shared_ptr<MimeBodyPart> entity, const std::vector<PGPSignature>& signatures);

}  // namespace mailunwrap
