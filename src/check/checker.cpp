#include "check/checker.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <set>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include "base/failures.h"
#include "check/words.h"
#include "crypto/secure_bytes.h"
#include "keys/secret_key_rings.h"
#include "tool/decryptor.h"

namespace mailunwrap::check {

namespace {

const char* const kUsage =
    "usage: mailunwrap-check [--ring FILE] [--json] [MESSAGE | -]\n"
    "Checks the key ring the filter reads ($HOME/.gnupg/secring.gpg, or FILE) and, given a message\n"
    "(a file, or - for standard input), what the filter makes of it. Nothing decrypted is written.\n"
    "Exit status: 0 the ring is usable (and the message decrypts), 1 otherwise, 2 usage error.\n";

std::string quoted(const std::string& s) { return "\"" + printable(s) + "\""; }

// A failure report, its further lines indented under the first.
std::string indentedReport(const std::string& report) {
    std::string out = "  ";
    for (char c : printable(report, true)) {
        out += c;
        if (c == '\n') out += "  ";
    }
    return out + "\n";
}

std::string sizeText(const KeyFacts& k) { return k.bits ? std::to_string(*k.bits) : k.curve.value_or("?"); }

// `stubNotNeeded`: the key is a primary key without its secret whose ring
// has a subkey that decrypts, as every good export leaves it; said as what
// it is rather than as a fault.
std::string keyLine(const KeyFacts& k, bool stubNotNeeded) {
    std::string line = "key " + keyIdText(k.keyId);
    line += k.subkey ? " subkey of " + keyIdText(k.primaryKeyId) : std::string(" primary");
    // Ed25519 and Ed448 are their curve's own names: said once.
    const std::string algorithm = publicKeyAlgorithmName(k.algorithm), size = sizeText(k);
    line += ": " + algorithm + (size == algorithm ? "" : " " + size) + "; ";
    if (k.userIds.empty()) line += "no user ID";
    for (std::size_t i = 0; i < k.userIds.size(); ++i) line += (i ? ", " : "") + quoted(k.userIds[i]);
    line += std::string("; ") + protectionName(k.protection);
    if (k.usable) line += "; usable";
    else if (stubNotNeeded) line += " (as intended: its subkey decrypts)";
    else line += "; not usable: " + k.whyNot.words;
    return line + "\n";
}

std::string recipientLine(const RecipientFacts& r) {
    if (r.password)
        return "recipient password entry (" + symmetricAlgorithmName(r.algorithm) + "): " + r.state.words + "\n";
    std::string who = r.keyId ? keyIdText(r.keyId) : std::string("hidden");
    return "recipient " + who + " (" + publicKeyAlgorithmName(r.algorithm) + "): " + r.state.words + "\n";
}

std::string signatureLine(const SignatureFacts& s) {
    std::string line = "signature " + publicKeyAlgorithmName(s.algorithm) + ", " + signatureTypeName(s.type) + ", " +
                       hashAlgorithmName(s.hash);
    line += s.keyId ? ", by " + keyIdText(s.keyId) : std::string(", naming no signer");
    return line + ": " + s.fate.words + "\n";
}

std::string signedWords(const MessageFacts& m) {
    if (m.signatures.empty()) return "not signed";
    if (!m.signedContent()) return "unsigned: no signature would still verify over it (see above)";
    std::string w = "wrapped in multipart/signed (";
    bool first = true;
    for (const SignatureFacts& s : m.signatures) {
        if (!s.kept) continue;
        w += (first ? "" : ", ") + (s.micalg.empty() ? std::string("a hash without a name") : s.micalg);
        first = false;
    }
    return w + "; your mail reader verifies the signatures, the filter does not)";
}

const char* outcomeName(Outcome o) {
    switch (o) {
    case Outcome::Decrypts: return "decrypts";
    case Outcome::Rejected: return "rejected";
    case Outcome::Failure: return "failure";
    }
    return "?";
}

// A small JSON writer: objects and arrays with commas put in for us.
class Json {
public:
    Json& open(char c) {
        comma();
        out_ += c;
        first_ = true;
        return *this;
    }
    Json& close(char c) {
        out_ += c;
        first_ = false;
        return *this;
    }
    Json& key(const char* k) {
        comma();
        out_ += jsonString(k) + ":";
        first_ = true;
        return *this;
    }
    Json& str(const std::string& v) { return raw(jsonString(v)); }
    Json& num(long long v) { return raw(std::to_string(v)); }
    Json& boolean(bool v) { return raw(v ? "true" : "false"); }
    Json& null() { return raw("null"); }
    Json& optStr(const std::optional<std::string>& v) { return v ? str(*v) : null(); }
    // The prose under `k` and its code under `k` + "Code"; both null when
    // `given` is false.
    Json& reason(const char* k, const Reason& r, bool given = true) {
        key(k).optStr(given ? std::optional<std::string>(r.words) : std::nullopt);
        const std::string codeKey = std::string(k) + "Code";
        return key(codeKey.c_str()).optStr(given ? std::optional<std::string>(r.code) : std::nullopt);
    }
    std::string text() const { return out_ + "\n"; }

private:
    Json& raw(const std::string& v) {
        comma();
        out_ += v;
        return *this;
    }
    void comma() {
        if (!first_) out_ += ',';
        first_ = false;
    }
    std::string out_;
    bool first_ = true;
};

std::optional<std::string> idOrNull(const std::optional<std::uint64_t>& id) {
    return id ? std::optional<std::string>(keyIdText(*id)) : std::nullopt;
}

}  // namespace

MemoryFacts memoryFacts() {
    MemoryFacts m;
    m.locked = secure_memory::pagesLocked();
    struct rlimit limit;
    if (::getrlimit(RLIMIT_MEMLOCK, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) m.limit = limit.rlim_cur;
    return m;
}

Reason memoryReason(const MemoryFacts& memory) {
    const std::string limit = memory.limit ? std::to_string(*memory.limit / 1024) + " KiB" : std::string("unlimited");
    if (memory.locked) return {"memory-locked", "secrets stay out of swap (ulimit -l " + limit + ")"};
    return {"memory-not-locked",
            "ulimit -l " + limit +
                " is too small for the secrets of this ring, which may be written to swap. Raise it for the user the "
                "mail is for (memlock in /etc/security/limits.conf, or LimitMEMLOCK= for a service)."};
}

int exitStatus(const Findings& findings) {
    if (!findings.ring.usable()) return 1;
    if (findings.message && findings.message->outcome != Outcome::Decrypts) return 1;
    return 0;
}

std::string textReport(const Findings& f) {
    const RingFacts& ring = f.ring;
    std::string out = "ring " + printable(ring.path);
    if (!ring.loaded()) {
        out += ": cannot be loaded; the filter fails on every message with\n" + indentedReport(*ring.report);
        if (ring.site) out += "where: " + ring.site->words + "\n";
        out += "what to do: " + printable(ring.advice.words) + "\n";
        out += "ring not usable\n";
    } else {
        out += ": " + std::to_string(ring.keys.size()) + " secret key" + (ring.keys.size() == 1 ? "" : "s") + "\n";
        std::set<std::uint64_t> decryptingRings;
        for (const KeyFacts& k : ring.keys)
            if (k.usable) decryptingRings.insert(k.primaryKeyId);
        for (const KeyFacts& k : ring.keys)
            out += keyLine(k, k.protection == Protection::Stub && !k.subkey && decryptingRings.count(k.keyId));
        if (ring.usable())
            out += "ring usable: " + std::to_string(ring.usableKeys()) + " of " + std::to_string(ring.keys.size()) +
                   " keys can decrypt\n";
        else out += "ring not usable: no key in it can decrypt\n";
    }
    if (f.memory)
        out += (f.memory->locked ? "memory locked: " : "memory not locked: ") + memoryReason(*f.memory).words + "\n";
    for (const Warning& w : f.warnings) out += "warning: " + printable(w.text) + "\n";

    if (!f.message) return out;
    const MessageFacts& m = *f.message;
    out += "message " + printable(*f.messageName) + ": ";
    if (!m.envelopeChecked) out += "cannot be read as MIME\n";
    else if (!m.pgpMime) out += "not PGP/MIME encrypted: " + printable(m.notPgpMime.words) + "\n";
    else if (!m.listRead) out += "PGP/MIME encrypted, but its payload holds no recipient entries\n";
    else
        out += "PGP/MIME encrypted, " + std::to_string(m.recipients.size()) + " recipient entr" +
               (m.recipients.size() == 1 ? "y" : "ies") + "\n";
    for (const RecipientFacts& r : m.recipients) out += recipientLine(r);
    for (const SignatureFacts& sig : m.signatures) out += signatureLine(sig);
    switch (m.outcome) {
    case Outcome::Decrypts:
        out += "outcome: decrypts (exit 0) to " + printable(m.mediaType) + ", " + signedWords(m) + "\n";
        break;
    case Outcome::Rejected: out += "outcome: rejected (exit 1, no report): " + printable(m.why.words) + "\n"; break;
    case Outcome::Failure:
        out += "outcome: failure (exit 1) with the report\n" + indentedReport(m.report);
        out += "what to do: " + printable(m.advice.words) + "\n";
        break;
    }
    return out;
}

std::string jsonReport(const Findings& f) {
    Json j;
    const RingFacts& ring = f.ring;
    j.open('{').key("ring").open('{');
    j.key("path").str(ring.path).key("loaded").boolean(ring.loaded()).key("usable").boolean(ring.usable());
    j.key("report").optStr(ring.report);
    j.key("where");
    if (ring.site) {
        const FailureSite& s = *ring.site;
        j.open('{').key("offset").num(static_cast<long long>(s.offset)).key("key").num(s.key);
        j.key("keyId").optStr(idOrNull(s.keyId)).key("packet").num(s.packet);
        j.key("tag");
        if (s.packet) j.num(s.tag);
        else j.null();
        j.key("packetOffset");
        if (s.packet) j.num(static_cast<long long>(s.packetOffset));
        else j.null();
        j.key("text").str(s.words).close('}');
    } else {
        j.null();
    }
    j.reason("advice", ring.advice, !ring.loaded());
    j.key("keys").open('[');
    for (const KeyFacts& k : ring.keys) {
        j.open('{').key("keyId").str(keyIdText(k.keyId)).key("primaryKeyId").str(keyIdText(k.primaryKeyId));
        j.key("subkey").boolean(k.subkey).key("algorithm").str(publicKeyAlgorithmName(k.algorithm));
        j.key("algorithmId").num(k.algorithm).key("size");
        if (k.bits) j.num(static_cast<long long>(*k.bits));
        else j.null();
        j.key("curve").optStr(k.curve).key("userIds").open('[');
        for (const std::string& u : k.userIds) j.str(u);
        j.close(']').key("protection").str(protectionName(k.protection)).key("usable").boolean(k.usable);
        j.reason("whyNot", k.whyNot, !k.usable);
        j.key("unlockReport").optStr(k.report).close('}');
    }
    j.close(']').close('}');

    j.key("warnings").open('[');
    for (const Warning& w : f.warnings) j.open('{').key("kind").str(w.kind).key("text").str(w.text).close('}');
    j.close(']');

    j.key("memory");
    if (f.memory) {
        j.open('{').key("locked").boolean(f.memory->locked).key("limit");
        if (f.memory->limit) j.num(static_cast<long long>(*f.memory->limit));
        else j.null();
        j.reason("state", memoryReason(*f.memory)).close('}');
    } else {
        j.null();
    }

    j.key("message");
    if (f.message) {
        const MessageFacts& m = *f.message;
        j.open('{').key("name").str(*f.messageName).key("pgpMime").boolean(m.pgpMime);
        j.reason("notPgpMime", m.notPgpMime, m.envelopeChecked && !m.pgpMime);
        j.key("recipients").open('[');
        for (const RecipientFacts& r : m.recipients) {
            j.open('{').key("password").boolean(r.password);
            j.key("keyId").optStr(r.password || r.keyId == 0 ? std::nullopt
                                                             : std::optional<std::string>(keyIdText(r.keyId)));
            j.key("hidden").boolean(!r.password && r.keyId == 0);
            j.key("algorithm")
                .str(r.password ? symmetricAlgorithmName(r.algorithm) : publicKeyAlgorithmName(r.algorithm));
            j.key("algorithmId").num(r.algorithm);
            j.key("ringKey").optStr(idOrNull(r.ringKey)).key("openedBy").optStr(idOrNull(r.openedBy));
            j.reason("state", r.state).close('}');
        }
        j.close(']').key("signatures").open('[');
        for (const SignatureFacts& sig : m.signatures) {
            j.open('{').key("version").num(sig.version).key("type").num(sig.type);
            j.key("typeName").str(signatureTypeName(sig.type));
            j.key("algorithm").str(publicKeyAlgorithmName(sig.algorithm)).key("algorithmId").num(sig.algorithm);
            j.key("hash").str(hashAlgorithmName(sig.hash)).key("hashId").num(sig.hash);
            j.key("micalg").optStr(sig.micalg.empty() ? std::nullopt : std::optional<std::string>(sig.micalg));
            j.key("keyId").optStr(sig.keyId ? std::optional<std::string>(keyIdText(sig.keyId)) : std::nullopt);
            j.key("kept").boolean(sig.kept).reason("fate", sig.fate).close('}');
        }
        j.close(']').key("outcome").str(outcomeName(m.outcome));
        bool decrypts = m.outcome == Outcome::Decrypts;
        j.key("mediaType").optStr(decrypts ? std::optional<std::string>(m.mediaType) : std::nullopt);
        j.key("signed").boolean(decrypts && m.signedContent()).key("micalgs").open('[');
        for (const SignatureFacts& sig : m.signatures)
            if (sig.kept) j.str(sig.micalg);
        j.close(']');
        j.reason("why", m.why, m.outcome == Outcome::Rejected);
        j.key("report").optStr(m.outcome == Outcome::Failure ? std::optional<std::string>(m.report) : std::nullopt);
        j.reason("advice", m.advice, m.outcome == Outcome::Failure);
        j.close('}');
    } else {
        j.null();
    }
    j.key("status").num(exitStatus(f)).close('}');
    return j.text();
}

int checkerMain(int argc, char** argv) {
    std::optional<std::string> ringPath, messagePath;
    bool json = false, options = true;
    auto usage = [](const std::string& why) {
        std::fprintf(stderr, "mailunwrap-check: %s\n%s", why.c_str(), kUsage);
        return 2;
    };
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (options && a == "--") {
            options = false;
        } else if (options && (a == "--help" || a == "-h")) {
            std::fputs(kUsage, stdout);
            return 0;
        } else if (options && a == "--json") {
            json = true;
        } else if (options && a == "--ring") {
            if (i + 1 >= argc) return usage("--ring needs a file");
            ringPath = argv[++i];
        } else if (options && a.starts_with("--ring=")) {
            ringPath = a.substr(7);
        } else if (options && a.size() > 1 && a[0] == '-') {
            return usage("unknown option " + printable(a));
        } else if (messagePath) {
            return usage("only one message at a time");
        } else {
            messagePath = a;
        }
    }
    if (ringPath && ringPath->empty()) return usage("--ring needs a file");

    // The same settings as the filter's own start.
    secure_memory::setUpProcess();
    Decryptor::classSetUp();

    int messageFd = -1;
    if (messagePath && *messagePath != "-") {
        do {
            messageFd = ::open(messagePath->c_str(), O_RDONLY | O_CLOEXEC);
        } while (messageFd < 0 && errno == EINTR);
        if (messageFd < 0) {
            const std::string reason = std::strerror(errno);
            if (json) {
                // Scripts get an answer they can parse, on standard output.
                Json j;
                j.open('{').key("error").open('{').key("code").str("message-unreadable");
                j.key("path").str(*messagePath).key("reason").str(reason);
                j.key("text").str("cannot open " + *messagePath + ": " + reason).close('}');
                j.key("status").num(2).close('}');
                const std::string out = j.text();
                std::fwrite(out.data(), 1, out.size(), stdout);
            }
            std::fprintf(stderr, "mailunwrap-check: cannot open %s: %s\n", printable(*messagePath).c_str(),
                         reason.c_str());
            return 2;
        }
    }

    Findings f;
    try {
        std::string path;
        try {
            path = ringPath ? *ringPath : secretKeyRingPath();
        } catch (const Failure& e) {
            f.ring.path = "$HOME/.gnupg/secring.gpg";
            f.ring.report = e.report();
            f.ring.advice = {
                "no-home", "Set HOME to the home directory of the user the mail is for, or name the ring with --ring."};
        }
        if (!path.empty()) {
            f.ring = checkRing(path);
            f.warnings = ringWarnings(path, thisHost());
        }
        if (messagePath) {
            f.messageName = *messagePath == "-" ? std::string("standard input") : *messagePath;
            FdInputStream in(messageFd >= 0 ? messageFd : 0);
            f.message = checkMessage(f.ring, in);
        }
    } catch (const std::bad_alloc&) {
        std::fputs("mailunwrap-check: out of memory\n", stderr);
        return 1;
    }
    if (messageFd >= 0) ::close(messageFd);
    f.memory = memoryFacts();

    std::string out = json ? jsonReport(f) : textReport(f);
    std::fwrite(out.data(), 1, out.size(), stdout);
    if (std::fflush(stdout) != 0) return 1;
    return exitStatus(f);
}

}  // namespace mailunwrap::check
