// Finding the user's secret key that opens one of a message's session keys:
// the key-ID pass, then (when it found no key at all) the wildcard pass.
#pragma once

#include <cstddef>
#include <exception>
#include <memory>
#include <optional>
#include <unordered_map>

#include "openpgp/pbe_secret_key_decryptor.h"
#include "openpgp/pgp_encrypted_data_list.h"
#include "openpgp/pgp_secret_key_ring_collection.h"
#include "openpgp/plaintext_stream.h"

namespace mailunwrap {

// The private keys of one run: each secret key is unlocked at most once,
// and what that gave is kept until the run ends: the private key (its
// secret numbers in secret memory), nothing for a key without secret data,
// or the failure unlocking raised, raised again whenever the key is asked
// for. The wildcard pass asks for every key for every entry.
class UnlockedKeys {
public:
    // The unlocker must outlive this.
    explicit UnlockedKeys(const PBESecretKeyDecryptor& unlocker) : unlocker_(unlocker) {}
    UnlockedKeys(const UnlockedKeys&) = delete;
    UnlockedKeys& operator=(const UnlockedKeys&) = delete;

    // The private key of `key` (extractPrivateKey with the unlocker, the
    // first time): nullptr for a key without secret data; the failure of
    // unlocking it. Running out of memory is never kept.
    const PGPPrivateKey* unlock(const PGPSecretKey& key);
    // How many times a key was unlocked, for tests.
    std::size_t unlockings() const { return unlockings_; }

private:
    struct Unlocked {
        std::optional<PGPPrivateKey> key;
        std::exception_ptr failure;
    };
    const PBESecretKeyDecryptor& unlocker_;
    std::unordered_map<const PGPSecretKey*, Unlocked> keys_;
    std::size_t unlockings_ = 0;
};

struct OpenedEntry {
    std::unique_ptr<PlaintextStream> plaintext;
    const PGPPublicKeyEncryptedData* entry = nullptr;
    const PGPSecretKey* key = nullptr;  // the secret key that opened it
};

// Recovers the session block of the entry with the key and checks its
// checksum (checkSessionBlock).
SessionKey unwrapSessionKey(const PGPPublicKeyEncryptedData& entry, const PGPPrivateKey& key);

// Opens the entry: unwrapSessionKey, then the decrypted data of the list's
// data packet (openEncryptedData, which refuses data without integrity
// protection) (getDataStream).
std::unique_ptr<PlaintextStream> getDataStream(const PGPPublicKeyEncryptedData& entry, const PGPPrivateKey& key);

// The secret key with this ID in the first ring that holds one, or nullptr.
const PGPSecretKey* findSecretKey(const PGPSecretKeyRingCollection& skrc, std::uint64_t keyId);

// Unlocks keys through `keys`.
// Key-ID pass: the first entry whose recipient key ID a ring holds decides;
// a password entry met before it, a key that does not unlock, a key without
// secret data (NullReferenceFailure) and any failure of opening end the run.
// Wildcard pass (only when no entry named a key the rings hold): entries with
// key ID 0 are tried with every secret key of every ring, failures dropped,
// except the refusal of data without integrity protection, which ends the
// run as soon as a key has unwrapped a session key whose checksum holds.
// Returns nothing when no entry opens.
std::optional<OpenedEntry> recoverSessionKey(const PGPEncryptedDataList& list, const PGPSecretKeyRingCollection& skrc,
                                             UnlockedKeys& keys);

}  // namespace mailunwrap
