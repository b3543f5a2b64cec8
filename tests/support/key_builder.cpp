/*
 * Builds OpenPGP key packet bodies for tests from reference crypto. It makes public bodies for
 * version 3 and 4 keys and for v4 EC keys. Secret bodies append protection fields and MPIs, either
 * in clear with a checksum or encrypted with the OpenPGP CFB variant under a key derived by S2K.
 * It also makes GNU stub bodies and v4 key IDs. The Protection value selects the path, and
 * corruptCheck flips one bit of the check value. testRsaKey caches generated RSA keys by index for
 * the whole process.
 */
#include "support/key_builder.h"

#include "support/packet_builder.h"

#include <algorithm>
#include <map>
#include <memory>
#include <sstream>
#include <stdexcept>

#include "support/reference_crypto.h"

namespace mailunwrap::test {

namespace {

// CFB encryption with the OpenPGP resynchronisation step.
class CfbEncryptor {
public:
    // fr_ is the feedback register and starts as the IV; ks_ holds one block of keystream.
    CfbEncryptor(const ReferenceCipher& c, const Bytes& iv) : c_(c), fr_(iv), ks_(iv.size()) {}
    void encrypt(std::uint8_t* d, std::size_t n) {
        for (std::size_t i = 0; i < n; ++i) {
            // A new keystream block is made each time pos_ wraps to zero, by encrypting the
            // register, which by then holds the previous ciphertext block.
            if (pos_ == 0) c_.encrypt(fr_.data(), ks_.data());
            d[i] ^= ks_[pos_];
            // The ciphertext octet, not the plaintext, is fed back.
            fr_[pos_] = d[i];
            pos_ = (pos_ + 1) % fr_.size();
        }
    }
    void resync() {
        // Example: with 8-octet blocks and pos_ 3, fr_[0..2] are the newest ciphertext and
        // fr_[3..7] older. Rotating by 3 puts the last eight ciphertext octets in order, and the
        // next octet starts a new block.
        std::rotate(fr_.begin(), fr_.begin() + static_cast<std::ptrdiff_t>(pos_), fr_.end());
        pos_ = 0;
    }

private:
    const ReferenceCipher& c_;
    Bytes fr_, ks_;
    std::size_t pos_ = 0;
};

unsigned sum16(const Bytes& b) {
    unsigned s = 0;
    for (auto x : b) s += x;
    // Example: 300 octets of 0xff sum to 76500, and 76500 & 0xffff is 10964.
    return s & 0xffff;
}

}  // namespace

const RsaMaterial& testRsaKey(int index) {
    // Never destroyed: GMP's numbers live in secret memory, which may be
    // gone by the time static destructors run.
    static auto& keys = *new std::map<int, RsaMaterial>();
    auto it = keys.find(index);
    if (it != keys.end()) return it->second;
    // A 1024-bit key is generated on the first request for an index, and later requests return the
    // same key.
    const RsaNumbers k = generateRsa(1024);
    RsaMaterial m{k.n, k.e, k.d, k.p, k.q, k.u};
    return keys.emplace(index, m).first->second;
}

Bytes publicKeyBody(int version, int algorithm, const std::vector<BigInt>& mpis, std::uint32_t time) {
    Bytes b{static_cast<std::uint8_t>(version)};
    // The creation time is written as four big-endian octets.
    for (int s = 24; s >= 0; s -= 8) b.push_back(static_cast<std::uint8_t>(time >> s));
    // Version 3 and older bodies carry a two-octet validity field, written as zero.
    if (version <= 3) b.insert(b.end(), {0, 0});
    b.push_back(static_cast<std::uint8_t>(algorithm));
    for (const auto& m : mpis) {
        const Bytes mpi = mpiOf(m);
        b.insert(b.end(), mpi.begin(), mpi.end());
    }
    return b;
}

Bytes oidContents(const std::string& dotted) {
    std::vector<std::uint64_t> arcs;
    std::stringstream ss(dotted);
    std::string part;
    while (std::getline(ss, part, '.')) arcs.push_back(std::stoull(part));
    // Example: "1.2.840" gives subidentifiers 42 and 840, encoded as 0x2a 0x86 0x48.
    std::vector<std::uint64_t> subs{arcs[0] * 40 + arcs[1]};
    subs.insert(subs.end(), arcs.begin() + 2, arcs.end());
    Bytes out;
    for (auto v : subs) {
        Bytes tmp{static_cast<std::uint8_t>(v & 0x7f)};
        // Base 128, most significant group first, with the high bit set on every octet but the
        // last.
        for (v >>= 7; v; v >>= 7) tmp.insert(tmp.begin(), static_cast<std::uint8_t>(0x80 | (v & 0x7f)));
        out.insert(out.end(), tmp.begin(), tmp.end());
    }
    return out;
}

Bytes ecPublicKeyBody(int algorithm, const Bytes& oid, const BigInt& point, const Bytes& kdf) {
    // The body is version 4, a creation time fixed at 0x5f000000, the algorithm, then the OID
    // length octet.
    Bytes b{4, 0x5f, 0, 0, 0, static_cast<std::uint8_t>(algorithm), static_cast<std::uint8_t>(oid.size())};
    b.insert(b.end(), oid.begin(), oid.end());
    const Bytes mpi = mpiOf(point);
    b.insert(b.end(), mpi.begin(), mpi.end());
    b.insert(b.end(), kdf.begin(), kdf.end());
    return b;
}

Bytes secretKeyBody(const Bytes& publicBody, const std::vector<BigInt>& secrets, const Protection& pr) {
    int version = publicBody.at(0);
    Bytes out = publicBody;
    out.push_back(static_cast<std::uint8_t>(pr.usage));
    int alg = pr.usage;
    Bytes salt;
    // Usage 254 and 255 introduce an explicit cipher and S2K specifier; any other nonzero usage is
    // itself the cipher algorithm.
    if (pr.usage == 254 || pr.usage == 255) {
        alg = pr.symAlgorithm;
        out.push_back(static_cast<std::uint8_t>(alg));
        out.push_back(static_cast<std::uint8_t>(pr.s2kType));
        out.push_back(static_cast<std::uint8_t>(pr.hashAlgorithm));
        // S2K types 1 and 3 carry an 8-octet salt, and only type 3 adds the coded count.
        if (pr.s2kType == 1 || pr.s2kType == 3) {
            salt = randomBytes(8);
            out.insert(out.end(), salt.begin(), salt.end());
        }
        if (pr.s2kType == 3) out.push_back(static_cast<std::uint8_t>(pr.codedCount));
    }

    Bytes plain;
    for (const auto& s : secrets) {
        const Bytes mpi = mpiOf(s);
        plain.insert(plain.end(), mpi.begin(), mpi.end());
    }

    if (pr.usage == 0) {
        // Usage 0 stores the MPIs in clear, followed by their two-octet sum.
        unsigned s = sum16(plain) ^ (pr.corruptCheck ? 1u : 0u);
        plain.push_back(static_cast<std::uint8_t>(s >> 8));
        plain.push_back(static_cast<std::uint8_t>(s));
        out.insert(out.end(), plain.begin(), plain.end());
        return out;
    }

    // Algorithm numbers below 7 get an 8-octet IV; the others get 16.
    Bytes iv = randomBytes(alg < 7 ? 8 : 16);
    out.insert(out.end(), iv.begin(), iv.end());
    const std::size_t keyLen = referenceKeyLength(alg);
    bool legacy = pr.usage != 254 && pr.usage != 255;
    bool hashKnown = legacy || (pr.hashAlgorithm != 4 && pr.hashAlgorithm != 7 &&
                                pr.hashAlgorithm >= 1 && pr.hashAlgorithm <= 11);
    // The key is unusable when the cipher has no key length, when the hash is 4, 7 or outside 1 to
    // 11, or when the S2K type is not 0, 1 or 3.
    bool usable = keyLen != 0 && hashKnown && (legacy || pr.s2kType == 0 || pr.s2kType == 1 || pr.s2kType == 3);
    if (!usable) {
        // Nothing can decrypt it: random octets of a plausible size.
        Bytes junk = randomBytes(plain.size() + 20);
        out.insert(out.end(), junk.begin(), junk.end());
        return out;
    }

    const std::uint64_t count = (!legacy && pr.s2kType == 3) ? decodedCount(pr.codedCount) : 0;
    const Bytes key = referenceS2k(legacy ? 1 : pr.hashAlgorithm, salt, pr.passphrase, count, keyLen);
    const ReferenceCipher cipher(alg, key);
    CfbEncryptor cfb(cipher, iv);

    // For version 3 only the value octets of each MPI are encrypted; length prefixes stay clear,
    // and CFB resyncs before every MPI after the first. The sum covers the clear plaintext and is
    // appended unencrypted.
    if (version <= 3) {
        unsigned s = sum16(plain) ^ (pr.corruptCheck ? 1u : 0u);
        std::size_t pos = 0;
        for (std::size_t i = 0; i < secrets.size(); ++i) {
            std::size_t len = (std::size_t{plain[pos]} << 8 | plain[pos + 1]) + 7;
            // Example: a 1023-bit MPI gives (1023 + 7) / 8 = 128 octets.
            len /= 8;
            pos += 2;
            if (i > 0) cfb.resync();
            cfb.encrypt(plain.data() + pos, len);
            pos += len;
        }
        plain.push_back(static_cast<std::uint8_t>(s >> 8));
        plain.push_back(static_cast<std::uint8_t>(s));
    } else {
        if (pr.usage == 254) {
            // Usage 254 appends the 20-octet SHA-1 (hash 2) of the clear MPIs instead of a sum.
            Bytes h = referenceHash(2, plain);
            if (pr.corruptCheck) h.back() ^= 1;
            plain.insert(plain.end(), h.begin(), h.end());
        } else {
            unsigned s = sum16(plain) ^ (pr.corruptCheck ? 1u : 0u);
            plain.push_back(static_cast<std::uint8_t>(s >> 8));
            plain.push_back(static_cast<std::uint8_t>(s));
        }
        // For version 4 the MPIs and the check value are encrypted as one stream.
        cfb.encrypt(plain.data(), plain.size());
    }
    out.insert(out.end(), plain.begin(), plain.end());
    return out;
}

Bytes stubSecretKeyBody(const Bytes& publicBody) {
    Bytes out = publicBody;
    // The stub has usage 254, cipher 0 and hash 2, then S2K type 101 with "GNU" and mode 1, and no
    // secret MPIs.
    out.insert(out.end(), {254, 0, 101, 2, 'G', 'N', 'U', 1});
    return out;
}

std::uint64_t v4KeyId(const Bytes& body) {
    // The hash input is 0x99, the body length in two octets, then the body. The key ID is octets
    // 12 to 19 of the 20-octet SHA-1, its low 64 bits.
    Bytes hashed{0x99, static_cast<std::uint8_t>(body.size() >> 8), static_cast<std::uint8_t>(body.size())};
    hashed.insert(hashed.end(), body.begin(), body.end());
    const Bytes h = referenceHash(2, hashed);
    std::uint64_t id = 0;
    for (std::size_t i = 12; i < 20; ++i) id = (id << 8) | h[i];
    return id;
}

}  // namespace mailunwrap::test
