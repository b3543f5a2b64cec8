// A message run through the filter's own decrypt, into a sink that keeps
// nothing, with a watcher noting each step: whether the message is PGP/MIME
// encrypted, its recipient entries, which key of the ring matches, and the
// outcome the filter gives, in words.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/streams.h"
#include "check/ring_check.h"

namespace mailunwrap::check {

enum class Outcome { Decrypts, Rejected, Failure };

struct RecipientFacts {
    bool password = false;                  // a password entry (tag 3)
    std::uint64_t keyId = 0;                // 0: hidden recipient
    int algorithm = 0;                      // public key algorithm; the cipher for a password entry
    std::optional<std::uint64_t> ringKey;   // the ring's key with that ID, as the filter looks it up
    std::optional<std::uint64_t> openedBy;  // the key that opened this entry
    Reason state;                           // what the filter did with it
};

// One signature found in the decrypted data, and whether the filter passes
// it on (signatureFates in rebuild/signed_rewrap.h).
struct SignatureFacts {
    int version = 0;
    int type = 0;             // signature type: 0x00 binary document, 0x01 text document, ...
    int algorithm = 0;        // public key algorithm of the signer's key
    int hash = 0;             // hash algorithm ID
    std::uint64_t keyId = 0;  // the issuer, 0 when the signature names none
    std::string micalg;       // "pgp-sha256"; "" for a hash without a name
    bool kept = false;
    Reason fate;
};

struct MessageFacts {
    bool envelopeChecked = false;
    bool pgpMime = false;
    Reason notPgpMime;      // why not
    bool listRead = false;  // the payload was read up to its session keys
    std::vector<RecipientFacts> recipients;

    Outcome outcome = Outcome::Rejected;
    std::string mediaType;                   // Decrypts: of the decrypted entity
    std::vector<SignatureFacts> signatures;  // every signature the decrypted data carried, in order
    Reason why;                              // Rejected
    std::string report;                      // Failure: the report the filter writes
    Reason advice;                           // Failure: what it means and what to do

    // Whether the output is multipart/signed: some signature is kept.
    bool signedContent() const;
};

// Runs the filter's decrypt on `in` with the rings of `ring` (nothing is
// written anywhere) and explains the outcome. When `ring` did not load, the
// filter fails before it reads the message: the outcome is that failure,
// and the message is still looked at, with no keys.
MessageFacts checkMessage(RingFacts& ring, InputStream& in);

}  // namespace mailunwrap::check
