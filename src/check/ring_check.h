// The key ring as the filter sees it: loaded by the filter's own loader,
// each secret key described (algorithm, protection, whether the filter can
// decrypt with it), and, when loading fails, where in the file and what to
// do about it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "check/reason.h"
#include "openpgp/pgp_secret_key_ring_collection.h"

namespace mailunwrap::check {

enum class Protection {
    None,             // stored in the clear
    EmptyPassphrase,  // encrypted under the empty passphrase
    Passphrase,       // encrypted under a real passphrase
    Stub,             // no secret part at all
    Smartcard,        // the secret part is on a smartcard
    Unopenable,       // protected in a way the filter cannot open
};

// "none", "empty passphrase", "passphrase", "stub", "smartcard",
// "unsupported protection".
const char* protectionName(Protection p);

struct KeyFacts {
    std::uint64_t keyId = 0;
    std::uint64_t primaryKeyId = 0;
    bool subkey = false;
    int algorithm = 0;
    std::optional<std::size_t> bits;   // of the modulus or prime; absent for elliptic-curve keys
    std::optional<std::string> curve;  // the curve's name (or OID) of an elliptic-curve key
    std::vector<std::string> userIds;  // of its ring
    Protection protection = Protection::None;
    bool usable = false;                // the filter can decrypt with it
    Reason whyNot;                      // when not usable
    std::optional<std::string> report;  // what unlocking it with the empty passphrase raised
};

// Where a load failure arose: the packet being read and the transferable
// key it belongs to.
struct FailureSite {
    std::size_t offset = 0;              // where reading stopped, or where the offending object begins
    int key = 0;                         // number (from 1) of the key whose part of the file it is; 0: before any
    std::optional<std::uint64_t> keyId;  // that key's ID, when its own packet reads
    int packet = 0;                      // number (from 1) of the packet in the file; 0: no packet begins there
    int tag = -1;                        // that packet's tag
    std::size_t packetOffset = 0;
    std::string words;  // all of the above, in a sentence
};

struct RingFacts {
    std::string path;
    // The load failure as the filter reports it; absent when the ring loads.
    std::optional<std::string> report;
    std::optional<FailureSite> site;
    Reason advice;  // what the failure means and what to do about it
    std::vector<KeyFacts> keys;
    // The loaded rings, for a check of a message.
    PGPSecretKeyRingCollection rings;

    bool loaded() const { return !report.has_value(); }
    std::size_t usableKeys() const;
    bool usable() const { return loaded() && usableKeys() > 0; }
};

// What to do when mail is for an elliptic-curve key: the filter cannot read
// one, so mail must go to a separate RSA key; how to make and publish it,
// with commands that work on GnuPG 2.2 and later.
std::string separateRsaKeyAdvice();

// Loads the ring file at `path` exactly as the filter does and describes it.
RingFacts checkRing(const std::string& path);

// Finds where loading `bytes` (a ring file's contents) fails, provided it
// fails with `report`; nothing when it loads or fails otherwise.
std::optional<FailureSite> locateLoadFailure(std::span<const std::uint8_t> bytes, const std::string& report);

}  // namespace mailunwrap::check
