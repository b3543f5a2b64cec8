#include "pgpmime/session_key_recovery.h"

#include "base/failures.h"
#include "openpgp/public_key_data_decryptor.h"

namespace mailunwrap {

namespace {

const PGPPublicKeyEncryptedData& asPublicKeyEntry(const PGPEncryptedData& e) {
    auto* pk = dynamic_cast<const PGPPublicKeyEncryptedData*>(&e);
    if (!pk)
        throw TypeMismatchFailure("password-encrypted session key found where a public-key encrypted one was expected");
    return *pk;
}

// The tag of the list's data packet, -1 when there is none.
int dataTag(const PGPPublicKeyEncryptedData& entry) { return entry.hasDataPacket() ? entry.dataPacket().tag : -1; }

// Unlocks `key` and recovers the session key of `entry` with it.
SessionKey unlockAndUnwrap(const PGPPublicKeyEncryptedData& entry, const PGPSecretKey& key, UnlockedKeys& keys) {
    const PGPPrivateKey* priv = keys.unlock(key);
    if (!priv) throw NullReferenceFailure();
    return unwrapSessionKey(entry, *priv);
}

// Opens the list's data packet with the session key of `entry`.
std::unique_ptr<PlaintextStream> openData(const PGPPublicKeyEncryptedData& entry, const SessionKey& session) {
    return openEncryptedData(session, dataTag(entry), entry.hasDataPacket() ? entry.dataPacket().body.get() : nullptr);
}

}  // namespace

const PGPPrivateKey* UnlockedKeys::unlock(const PGPSecretKey& key) {
    auto found = keys_.find(&key);
    if (found == keys_.end()) {
        Unlocked unlocked;
        ++unlockings_;
        try {
            unlocked.key = key.extractPrivateKey(unlocker_);
        } catch (const Failure&) {
            unlocked.failure = std::current_exception();
        }
        found = keys_.emplace(&key, std::move(unlocked)).first;
    }
    if (found->second.failure) std::rethrow_exception(found->second.failure);
    return found->second.key ? &*found->second.key : nullptr;
}

SessionKey unwrapSessionKey(const PGPPublicKeyEncryptedData& entry, const PGPPrivateKey& key) {
    BcPublicKeyDataDecryptorFactory factory(key);
    return checkSessionBlock(factory.recoverSessionData(entry.algorithm(), entry.packet().encSessionKey()));
}

std::unique_ptr<PlaintextStream> getDataStream(const PGPPublicKeyEncryptedData& entry, const PGPPrivateKey& key) {
    return openData(entry, unwrapSessionKey(entry, key));
}

const PGPSecretKey* findSecretKey(const PGPSecretKeyRingCollection& skrc, std::uint64_t keyId) {
    for (const PGPSecretKeyRing* ring : skrc.getKeyRings())
        if (const PGPSecretKey* key = ring->getSecretKey(keyId)) return key;
    return nullptr;
}

std::optional<OpenedEntry> recoverSessionKey(const PGPEncryptedDataList& list, const PGPSecretKeyRingCollection& skrc,
                                             UnlockedKeys& keys) {
    for (auto it = list.getEncryptedDataObjects(); it.hasNext();) {
        const PGPPublicKeyEncryptedData& entry = asPublicKeyEntry(it.next());
        std::uint64_t id = entry.getKeyID();
        if (id == 0) continue;
        const PGPSecretKey* key = findSecretKey(skrc, id);
        if (!key) continue;
        return OpenedEntry{openData(entry, unlockAndUnwrap(entry, *key, keys)), &entry, key};
    }

    for (auto it = list.getEncryptedDataObjects(); it.hasNext();) {
        const PGPPublicKeyEncryptedData& entry = asPublicKeyEntry(it.next());
        if (entry.getKeyID() != 0) continue;
        for (const PGPSecretKeyRing* ring : skrc.getKeyRings()) {
            for (const PGPSecretKey& key : ring->getSecretKeys()) {
                std::optional<SessionKey> session;
                try {
                    session = unlockAndUnwrap(entry, key, keys);
                } catch (const Failure&) {
                    continue;  // a key that does not open this entry: try the next
                }
                // This key unwrapped a session key whose checksum holds: it
                // is the recipient, and data that is refused is refused for
                // the run, as in the key-ID pass.
                refuseUnprotectedData(*session, dataTag(entry));
                try {
                    return OpenedEntry{openData(entry, *session), &entry, &key};
                } catch (const Failure&) {
                    // Like any failed attempt: the next key is tried.
                }
            }
        }
    }
    return std::nullopt;
}

}  // namespace mailunwrap
