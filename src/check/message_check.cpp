#include "check/message_check.h"

#include <cstdlib>
#include <new>

#include "base/ascii.h"
#include "base/failures.h"
#include "check/words.h"
#include "mime/header_block.h"
#include "mime/media_type.h"
#include "mime/mime_message.h"
#include "mime/mime_part.h"
#include "openpgp/pgp_encrypted_data_list.h"
#include "openpgp/pgp_private_key.h"
#include "pgpmime/armored_payload.h"
#include "pgpmime/envelope.h"
#include "pgpmime/plaintext_unpacker.h"
#include "pgpmime/session_key_recovery.h"
#include "rebuild/signed_rewrap.h"
#include "tool/decryptor.h"

namespace mailunwrap::check {

namespace {

// Takes everything written and keeps none of it.
class DiscardOutputStream : public OutputStream {
public:
    void write(const std::uint8_t*, std::size_t) override {}
};

Reason envelopeWords(EnvelopeRejection why, const MimeMessage& message) {
    switch (why) {
    case EnvelopeRejection::NotMultipartEncrypted: {
        std::optional<MediaType> type = MediaType::tryParse(message.getContentType());
        std::string is = type ? lowerAscii(type->baseType()) : "text/plain";
        if (!message.headers().firstValue("Content-Type")) is += " (it has no Content-Type)";
        return {"not-multipart-encrypted", "its type is " + is + ", not multipart/encrypted"};
    }
    case EnvelopeRejection::NotPgpProtocol:
        return {"not-pgp-protocol",
                "its protocol parameter is missing or is not application/pgp-encrypted (S/MIME, perhaps)"};
    case EnvelopeRejection::NotTwoParts: return {"not-two-parts", "its body does not split into exactly two parts"};
    case EnvelopeRejection::VersionPartType:
        return {"version-part-type", "its first part is not of type application/pgp-encrypted"};
    case EnvelopeRejection::VersionNotOne: return {"version-not-1", "its first part does not say \"Version: 1\""};
    case EnvelopeRejection::PayloadPartType:
        return {"payload-part-type", "its second part is not of type application/octet-stream"};
    case EnvelopeRejection::None: break;
    }
    return {};
}

// The media type of the decrypted entity, from its own header block.
std::string entityType(const MimeBodyPart& entity) {
    std::optional<std::string> value = entity.headers().firstValue("Content-Type");
    if (!value) return "text/plain";
    std::optional<MediaType> type = MediaType::tryParse(*value);
    return type ? lowerAscii(type->baseType()) : "a Content-Type that does not parse";
}

Reason fateWords(SignatureFate fate, int type) {
    switch (fate) {
    case SignatureFate::Kept: return {"kept", "kept for your mail reader to verify (the filter does not check it)"};
    case SignatureFate::BinaryDataChanged:
        return {"binary-data-changed",
                "dropped: a binary signature covers the decrypted data byte for byte, and the first part as "
                "written differs from it (the sender signed LF line ends, or header lines that the rebuild writes "
                "anew), so a mail reader would show it as BAD"};
    case SignatureFate::TextChanged:
        return {"text-changed",
                "dropped: even with line ends made CR LF, the first part as written differs from what was signed "
                "(a header block without an empty line after it, or with lines ended by a lone CR, which the "
                "rebuild writes anew), so a mail reader would show it as BAD"};
    case SignatureFate::OtherType:
        return {"other-type", "dropped: a signature of " + signatureTypeName(type) + ", which signs no document"};
    }
    return {};
}

class Watcher : public DecryptWatcher {
public:
    Watcher(MessageFacts& facts, const PGPSecretKeyRingCollection& rings) : f_(facts), rings_(rings) {}

    void envelopeChecked(const MimeMessage& message, const MimeBodyPart* payload, EnvelopeRejection why) override {
        f_.envelopeChecked = true;
        f_.pgpMime = payload != nullptr;
        if (!payload) f_.notPgpMime = envelopeWords(why, message);
    }

    void payloadRead(const ArmoredPayload* payload) override {
        if (!payload) return;
        f_.listRead = true;
        for (const auto& entry : payload->list->entries()) {
            RecipientFacts r;
            if (auto* pk = dynamic_cast<const PGPPublicKeyEncryptedData*>(entry.get())) {
                r.keyId = pk->getKeyID();
                r.algorithm = pk->algorithm();
                if (r.keyId != 0)
                    if (const PGPSecretKey* key = findSecretKey(rings_, r.keyId)) r.ringKey = key->getKeyID();
            } else if (auto* pbe = dynamic_cast<const PGPPBEEncryptedData*>(entry.get())) {
                r.password = true;
                r.algorithm = pbe->packet().encAlgorithm();
            }
            f_.recipients.push_back(r);
            entries_.push_back(entry.get());
        }
    }

    void sessionKeyRecovered(const OpenedEntry* opened) override {
        recovered = true;
        if (!opened) return;
        for (std::size_t i = 0; i < entries_.size(); ++i)
            if (entries_[i] == opened->entry) {
                openedIndex = i;
                f_.recipients[i].openedBy = opened->key->getKeyID();
            }
    }

    void plaintextUnpacked(const UnpackedPlaintext* unpacked) override {
        unpackedTold = true;
        if (!unpacked) return;
        unpackedOk = true;
        // The entity parsed as the rebuild parses it, over the buffer as it
        // stands (borrowed for this call), to tell which signatures it keeps.
        const ByteBuffer& plaintext = unpacked->plaintext;
        const ByteRange decrypted(std::shared_ptr<const std::uint8_t>(plaintext.data(), [](const std::uint8_t*) {}), 0,
                                  plaintext.size());
        std::shared_ptr<MimeBodyPart> entity = MimeBodyPart::parse(decrypted);
        f_.mediaType = entityType(*entity);
        const std::vector<SignatureFate> fates = signatureFates(*entity, decrypted, unpacked->signatures);
        for (std::size_t i = 0; i < fates.size(); ++i) {
            const PGPSignature& s = unpacked->signatures[i];
            SignatureFacts facts;
            facts.version = s.version();
            facts.type = s.signatureType();
            facts.algorithm = s.keyAlgorithm();
            facts.hash = s.getHashAlgorithm();
            facts.keyId = s.getKeyID();
            std::optional<std::string> name = micalgName(s.getHashAlgorithm());
            facts.micalg = name ? "pgp-" + *name : "";
            facts.kept = fates[i] == SignatureFate::Kept;
            facts.fate = fateWords(fates[i], facts.type);
            f_.signatures.push_back(std::move(facts));
        }
    }

    bool recovered = false;
    std::optional<std::size_t> openedIndex;
    bool unpackedTold = false;
    bool unpackedOk = false;

private:
    MessageFacts& f_;
    const PGPSecretKeyRingCollection& rings_;
    std::vector<const PGPEncryptedData*> entries_;
};

// The first entry that names a key of the ring: the key-ID pass decides by
// it alone.
std::optional<std::size_t> decidingEntry(const MessageFacts& f) {
    for (std::size_t i = 0; i < f.recipients.size(); ++i)
        if (f.recipients[i].ringKey) return i;
    return std::nullopt;
}

void describeRecipients(MessageFacts& f, const Watcher& w, bool ringLoaded) {
    std::optional<std::size_t> deciding = decidingEntry(f);
    for (std::size_t i = 0; i < f.recipients.size(); ++i) {
        RecipientFacts& r = f.recipients[i];
        bool before = !deciding || i < *deciding;
        if (!ringLoaded) {
            r.state = r.password ? Reason{"password", "a password entry"}
                                 : Reason{"not-looked-up", "not looked up: the ring did not load"};
        } else if (r.password) {
            r.state = before ? Reason{"password-first",
                                      "a password entry: the filter cannot decrypt with a password, and meeting it "
                                      "first ends the run with a report"}
                             : Reason{"password-not-reached", "a password entry, not reached"};
        } else if (r.openedBy) {
            r.state = {"opened", "opened by your key " + keyIdText(*r.openedBy)};
        } else if (r.keyId != 0) {
            if (!r.ringKey && r.algorithm == pkalgo::kEcdh)
                r.state = {"elliptic-curve-not-in-ring",
                           "an elliptic-curve key, not a key of this ring: the filter reads only RSA and ElGamal "
                           "keys, so mail to it cannot be decrypted here, even when it is yours"};
            else if (!r.ringKey) r.state = {"not-in-ring", "not a key of this ring"};
            else if (deciding && i == *deciding)
                r.state = {"decides", "your key " + keyIdText(*r.ringKey) +
                                          ": the first entry for a key of this ring, so it decides"};
            else
                r.state = {"not-tried-earlier-decides",
                           "your key " + keyIdText(*r.ringKey) + ", not tried: an earlier entry decides"};
        } else if (deciding) {
            r.state = {"not-tried-named-decides", "not tried: an entry that names a key of this ring decides"};
        } else if (w.openedIndex && i > *w.openedIndex) {
            r.state = {"not-tried-earlier-opened", "not tried: an earlier entry opened"};
        } else if (w.recovered) {
            r.state = {"no-key-opens", "no key of this ring opens it (every key was tried)"};
        } else {
            r.state = {"not-tried", "not tried"};
        }
    }
}

Reason notForYou(const MessageFacts& f) {
    std::size_t named = 0, hidden = 0, ecc = 0;
    for (const RecipientFacts& r : f.recipients) {
        if (r.password) continue;
        (r.keyId ? named : hidden) += 1;
        if (r.keyId && r.algorithm == pkalgo::kEcdh) ++ecc;
    }
    std::string w = "not for you: ";
    if (named == 1) w += "its one named recipient is not a key of this ring";
    if (named > 1) w += "none of its " + std::to_string(named) + " named recipients is a key of this ring";
    if (named && hidden) w += ", and ";
    if (hidden) w += "no key of this ring opens its hidden recipient entr" + std::string(hidden > 1 ? "ies" : "y");
    if (ecc == 0) return {"not-for-you", w};
    w += std::string(ecc == named ? ". It is encrypted to " : ". It is also encrypted to ") +
         (ecc > 1 ? "elliptic-curve keys: if one of them is yours" : "an elliptic-curve key: if that key is yours") +
         ", mail to it cannot be decrypted here, whatever the ring holds. " + separateRsaKeyAdvice();
    return {"not-for-you-elliptic-curve", w};
}

// What a signature the filter cannot read says about the sender's software.
std::optional<Reason> unreadableSignature(const std::string& message) {
    static const std::string kAlgorithm = "unknown signature key algorithm: ";
    static const std::string kVersion = "unsupported version: ";
    const std::string tail =
        " The filter cannot read such a signature, so it fails on the whole message and the recipes deliver it "
        "still encrypted; read it in a mail reader that decrypts (gpg -d on the payload shows the text and the "
        "signature), and ask the sender to sign with an older key, or not to sign inside the encryption.";
    if (message.starts_with(kAlgorithm)) {
        const int algorithm = std::atoi(message.c_str() + kAlgorithm.size());
        const std::string number = "public key algorithm " + std::to_string(algorithm);
        const std::string name = publicKeyAlgorithmName(algorithm);
        return Reason{"unreadable-signature",
                      "The sender signed with a key of " +
                          (name.starts_with("algorithm ") ? number : name + " (" + number + ")") + "." + tail};
    }
    if (message.starts_with(kVersion)) {
        const int version = std::atoi(message.c_str() + kVersion.size());
        std::string which = "a version " + std::to_string(version) + " signature";
        if (version == 5) which += " (LibrePGP, as GnuPG 2.3 and later make with a version 5 key)";
        if (version == 6) which += " (RFC 9580, as a version 6 key of Sequoia, OpenPGP.js or GopenPGP makes)";
        return Reason{"unreadable-signature", "The sender signed with " + which + "." + tail};
    }
    return std::nullopt;
}

Reason keyAdvice(const MessageFacts& f, const Failure& e) {
    const std::string message = e.message().value_or("");
    std::optional<std::size_t> deciding = decidingEntry(f);
    std::string key = deciding ? keyIdText(*f.recipients[*deciding].ringKey) : std::string("of this ring");
    bool passwordFirst = false;
    for (std::size_t i = 0; i < f.recipients.size() && (!deciding || i < *deciding); ++i)
        passwordFirst = passwordFirst || f.recipients[i].password;

    if (message.starts_with("checksum mismatch"))
        return {"passphrase", "Your key " + key +
                                  ", which this message is for, is locked by a passphrase; the filter unlocks with "
                                  "the empty passphrase only. Export it without its passphrase: mailunwrap-export-key "
                                  "KEYID."};
    if (dynamic_cast<const NullReferenceFailure*>(&e))
        return {"stub", "The ring holds only a stub of key " + key +
                            ", without its secret part: export the key from where its secret is (not a stub, not a "
                            "smartcard)."};
    if (message.starts_with("unknown asymmetric algorithm") || message == "unknown public key algorithm encountered")
        return {"elliptic-curve-key", "This message is encrypted to an elliptic-curve key (" + key +
                                          "), which the filter cannot decrypt with. " + separateRsaKeyAdvice()};
    if (dynamic_cast<const TypeMismatchFailure*>(&e) && passwordFirst)
        return {"password-first",
                "A password entry stands before any entry for your keys; the filter cannot decrypt with a password."};
    if (message == "cannot recognise cipher")
        return {"unsupported-cipher",
                "The message is encrypted with a cipher the filter does not support (IDEA, for example)."};
    if (message.starts_with("Exception decrypting key") || message.starts_with("Exception constructing key") ||
        message.starts_with("unknown S2K type") || message.starts_with("cannot recognise digest") ||
        message.starts_with("unknown symmetric algorithm"))
        return {"key-cannot-unlock",
                "Key " + key + " cannot be unlocked by the filter: see its line in the ring above."};
    return {"session-key-not-opened",
            "Key " + key +
                " did not open the message's session key: the message is damaged, or it was encrypted to another "
                "key with the same key ID. Nothing to fix in the ring; the recipes deliver the original."};
}

Reason failureAdvice(const MessageFacts& f, const Watcher& w, const Failure& e) {
    if (!f.envelopeChecked)
        return {"malformed-mime",
                "The message's MIME structure is malformed (its Content-Type or its multipart body). The recipes "
                "deliver it unchanged; nothing to fix on your side."};
    if (!f.listRead)
        return {"damaged-payload",
                "The message's encrypted payload is damaged (its transfer encoding, its ASCII armor or its OpenPGP "
                "packets). The recipes deliver it unchanged; nothing to fix on your side."};
    if (e.message().value_or("") == "encrypted data without integrity protection refused")
        return {"no-integrity-protection",
                "The message is encrypted without integrity protection (by an old program, or by someone who took "
                "the protection off on the way, as in the EFAIL attacks, so as to change what it says unseen). The "
                "filter does not decrypt such data; the recipes deliver the original, which your mail reader can "
                "still open, with its own warning."};
    if (!w.recovered) return keyAdvice(f, e);
    if (!w.unpackedTold) {
        const std::string message = e.message().value_or("");
        if (std::optional<Reason> signature = unreadableSignature(message)) return *signature;
        if (message.starts_with("crc check") || message.starts_with("no crc") ||
            message.find("armored") != std::string::npos)
            return {"damaged-armor",
                    "The message's encrypted payload is damaged (its ASCII armor). The recipes deliver it unchanged; "
                    "nothing to fix on your side."};
        if (message.starts_with("integrity check failed"))
            return {"altered",
                    "The message was altered after it was encrypted (its modification detection code does not "
                    "match); it is not delivered decrypted."};
        return {"damaged-data",
                "The decrypted data is damaged or uses something the filter does not support. The recipes deliver "
                "the original unchanged."};
    }
    return {"malformed-decrypted-mime",
            "The decrypted content has malformed MIME, found while the message is rebuilt or written; the filter "
            "fails then, and the recipes deliver the original unchanged."};
}

}  // namespace

bool MessageFacts::signedContent() const {
    for (const SignatureFacts& s : signatures)
        if (s.kept) return true;
    return false;
}

MessageFacts checkMessage(RingFacts& ring, InputStream& in) {
    Decryptor::classSetUp();
    MessageFacts f;
    Decryptor decryptor(std::move(ring.rings));
    Watcher watcher(f, decryptor.keyRings());
    DiscardOutputStream discard;
    bool decrypted = false;
    try {
        decrypted = decryptor.decrypt(in, discard, &watcher);
    } catch (const Failure& e) {
        f.outcome = Outcome::Failure;
        f.report = e.report();
        f.advice = failureAdvice(f, watcher, e);
    } catch (const std::bad_alloc&) {
        throw;
    } catch (const std::exception& e) {
        // As the filter's main reports a foreign exception.
        f.outcome = Outcome::Failure;
        f.report = std::string("mailunwrap::RuntimeFailure: ") + e.what();
        f.advice = {"unexpected", "An unexpected error; please report it with the message if you can."};
    }
    describeRecipients(f, watcher, ring.loaded());
    if (!ring.loaded()) {
        // The filter loads the ring first and never reads the message.
        f.outcome = Outcome::Failure;
        f.report = *ring.report;
        f.advice = {"ring-not-loaded", "The ring cannot be loaded (see above), so the filter fails on every message."};
        return f;
    }
    if (f.outcome == Outcome::Failure) return f;
    if (decrypted) {
        f.outcome = Outcome::Decrypts;
        return f;
    }
    f.outcome = Outcome::Rejected;
    if (!f.pgpMime) f.why = {"not-pgp-mime", "not PGP/MIME encrypted: " + f.notPgpMime.words};
    else if (!f.listRead)
        f.why = {"no-recipient-entries",
                 "the payload holds no recipient entries: neither of its first two OpenPGP objects is one (it is not "
                 "an encrypted message)"};
    else if (!watcher.openedIndex) f.why = notForYou(f);
    else if (!watcher.unpackedOk)
        f.why = {"unexpected-data",
                 "the decrypted data is not what an OpenPGP sender writes (no literal data, or data after it)"};
    else
        f.why = {"signature-hashes",
                 "the signatures it keeps use a hash algorithm without an RFC 3156 name, or not all the same one, so "
                 "they cannot be re-wrapped as multipart/signed"};
    return f;
}

}  // namespace mailunwrap::check
