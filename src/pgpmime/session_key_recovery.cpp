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

// Unlocks `key` and opens `entry` with it.
std::unique_ptr<PlaintextStream> attempt(const PGPPublicKeyEncryptedData& entry, const PGPSecretKey& key,
                                         const PBESecretKeyDecryptor& unlocker) {
    std::optional<PGPPrivateKey> priv = key.extractPrivateKey(unlocker);
    if (!priv) throw NullReferenceFailure();
    return getDataStream(entry, *priv);
}

}  // namespace

std::unique_ptr<PlaintextStream> getDataStream(const PGPPublicKeyEncryptedData& entry, const PGPPrivateKey& key) {
    BcPublicKeyDataDecryptorFactory factory(key);
    SecureBytes block = factory.recoverSessionData(entry.algorithm(), entry.packet().encSessionKey());
    EncryptedDataPacket* data = entry.hasDataPacket() ? &entry.dataPacket() : nullptr;
    return openEncryptedData(block, data ? data->tag : -1, data ? data->body.get() : nullptr);
}

const PGPSecretKey* findSecretKey(const PGPSecretKeyRingCollection& skrc, std::uint64_t keyId) {
    for (const PGPSecretKeyRing* ring : skrc.getKeyRings())
        if (const PGPSecretKey* key = ring->getSecretKey(keyId)) return key;
    return nullptr;
}

std::optional<OpenedEntry> recoverSessionKey(const PGPEncryptedDataList& list, const PGPSecretKeyRingCollection& skrc,
                                             const PBESecretKeyDecryptor& unlocker) {
    for (auto it = list.getEncryptedDataObjects(); it.hasNext();) {
        const PGPPublicKeyEncryptedData& entry = asPublicKeyEntry(it.next());
        std::uint64_t id = entry.getKeyID();
        if (id == 0) continue;
        const PGPSecretKey* key = findSecretKey(skrc, id);
        if (!key) continue;
        return OpenedEntry{attempt(entry, *key, unlocker), &entry, key};
    }

    for (auto it = list.getEncryptedDataObjects(); it.hasNext();) {
        const PGPPublicKeyEncryptedData& entry = asPublicKeyEntry(it.next());
        if (entry.getKeyID() != 0) continue;
        for (const PGPSecretKeyRing* ring : skrc.getKeyRings()) {
            for (const PGPSecretKey& key : ring->getSecretKeys()) {
                try {
                    return OpenedEntry{attempt(entry, key, unlocker), &entry, &key};
                } catch (const Failure&) {
                    // A key that does not open this entry: try the next.
                }
            }
        }
    }
    return std::nullopt;
}

}  // namespace mailunwrap
