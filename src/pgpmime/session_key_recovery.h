// Finding the user's secret key that opens one of a message's session keys:
// the key-ID pass, then (when it found no key at all) the wildcard pass.
#pragma once

#include <memory>
#include <optional>

#include "openpgp/pbe_secret_key_decryptor.h"
#include "openpgp/pgp_encrypted_data_list.h"
#include "openpgp/pgp_secret_key_ring_collection.h"
#include "openpgp/plaintext_stream.h"

namespace mailunwrap {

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

// Key-ID pass: the first entry whose recipient key ID a ring holds decides;
// a password entry met before it, a key that does not unlock, a key without
// secret data (NullReferenceFailure) and any failure of opening end the run.
// Wildcard pass (only when no entry named a key the rings hold): entries with
// key ID 0 are tried with every secret key of every ring, failures dropped,
// except the refusal of data without integrity protection, which ends the
// run as soon as a key has unwrapped a session key whose checksum holds.
// Returns nothing when no entry opens.
std::optional<OpenedEntry> recoverSessionKey(const PGPEncryptedDataList& list, const PGPSecretKeyRingCollection& skrc,
                                             const PBESecretKeyDecryptor& unlocker);

}  // namespace mailunwrap
