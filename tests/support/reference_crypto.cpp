/*
 * Reference primitives keyed by OpenPGP algorithm IDs, built on nettle, with libgcrypt for Tiger.
 * They cover hashing, block encryption, the coded S2K count, S2K key derivation, an RSA PKCS#1
 * v1.5 signature and hex conversion. The file-local Hasher serves referenceHash, referenceS2k and
 * rsaSign alike, and rsaSign adds the DigestInfo prefix for the chosen hash. ReferenceCipher sets
 * up only a cipher's encrypt direction, which CFB uses both to encrypt and to decrypt.
 */
#include "support/reference_crypto.h"

#include <gcrypt.h>
#include <nettle/blowfish.h>
#include <nettle/des.h>

#include <algorithm>
#include <stdexcept>

namespace mailunwrap::test {

namespace {

const nettle_hash* nettleHash(int id) {
    switch (id) {
    case 1: return &nettle_md5;
    case 2: return &nettle_sha1;
    case 3: return &nettle_ripemd160;
    case 5: return &nettle_md2;
    case 8: return &nettle_sha256;
    case 9: return &nettle_sha384;
    case 10: return &nettle_sha512;
    case 11: return &nettle_sha224;
    default: return nullptr;
    }
}

// Hash by ID, fed piece by piece.
class Hasher {
public:
    // ID 6 has no nettle entry; its input is collected for libgcrypt's Tiger in final(). Any other
    // ID without an entry throws.
    explicit Hasher(int id) : h_(nettleHash(id)) {
        if (h_ != nullptr) {
            ctx_.resize(h_->context_size);
            h_->init(ctx_.data());
        } else if (id != 6) {
            throw std::invalid_argument("no hash " + std::to_string(id));
        }
    }
    void update(const std::uint8_t* d, std::size_t n) {
        if (h_ != nullptr) {
            h_->update(ctx_.data(), n, d);
        } else {
            tiger_.insert(tiger_.end(), d, d + n);
        }
    }
    Bytes final() {
        if (h_ != nullptr) {
            Bytes out(h_->digest_size);
            h_->digest(ctx_.data(), out.size(), out.data());
            return out;
        }
        // libgcrypt is initialised once per process, through the first version check, before the
        // first Tiger digest.
        static const bool ready = gcry_check_version(nullptr) != nullptr;
        if (!ready) throw std::runtime_error("libgcrypt");
        Bytes out(24);
        gcry_md_hash_buffer(GCRY_MD_TIGER1, out.data(), tiger_.data(), tiger_.size());
        tiger_.clear();
        return out;
    }

private:
    const nettle_hash* h_;
    std::vector<std::uint8_t> ctx_;
    Bytes tiger_;
};

// The DER prefixes of RFC 4880 §5.2.2.
Bytes digestInfoPrefix(int id) {
    // Only IDs 1, 2, 3 and 8 to 11 have a prefix. rsaSign therefore throws for MD2 (5) and Tiger
    // (6), even though Hasher supports both.
    switch (id) {
    case 1: return fromHex("3020300C06082A864886F70D020505000410");
    case 2: return fromHex("3021300906052B0E03021A05000414");
    case 3: return fromHex("3021300906052B2403020105000414");
    case 8: return fromHex("3031300D060960864801650304020105000420");
    case 9: return fromHex("3041300D060960864801650304020205000430");
    case 10: return fromHex("3051300D060960864801650304020305000440");
    case 11: return fromHex("302D300D06096086480165030402040500041C");
    default: throw std::invalid_argument("no DigestInfo for hash " + std::to_string(id));
    }
}

}  // namespace

Bytes referenceHash(int hashAlgorithm, const Bytes& data) {
    Hasher h(hashAlgorithm);
    h.update(data.data(), data.size());
    return h.final();
}

// Key octets for each symmetric algorithm ID, and 0 for any ID not listed.
std::size_t referenceKeyLength(int algorithm) {
    switch (algorithm) {
    case 2: return 24;
    case 3:
    case 4:
    case 7: return 16;
    case 6: return 8;
    case 8: return 24;
    case 9:
    case 10: return 32;
    default: return 0;
    }
}

ReferenceCipher::ReferenceCipher(int algorithm, const Bytes& key) {
    const nettle_cipher* meta = nullptr;
    switch (algorithm) {
    case 3: meta = &nettle_cast128; break;
    case 7: meta = &nettle_aes128; break;
    case 8: meta = &nettle_aes192; break;
    case 9: meta = &nettle_aes256; break;
    case 10: meta = &nettle_twofish256; break;
    // 3DES, DES and Blowfish are set up directly with their own nettle context and key function. A
    // lambda adapts each typed encrypt call to the untyped encrypt_ signature, and Blowfish takes
    // the key's own length.
    case 2:
        ctx_.resize(sizeof(des3_ctx));
        des3_set_key(reinterpret_cast<des3_ctx*>(ctx_.data()), key.data());
        blockSize_ = DES3_BLOCK_SIZE;
        encrypt_ = [](const void* c, std::size_t n, std::uint8_t* o, const std::uint8_t* i) {
            des3_encrypt(static_cast<const des3_ctx*>(c), n, o, i);
        };
        return;
    case 6:
        ctx_.resize(sizeof(des_ctx));
        des_set_key(reinterpret_cast<des_ctx*>(ctx_.data()), key.data());
        blockSize_ = DES_BLOCK_SIZE;
        encrypt_ = [](const void* c, std::size_t n, std::uint8_t* o, const std::uint8_t* i) {
            des_encrypt(static_cast<const des_ctx*>(c), n, o, i);
        };
        return;
    case 4:
        ctx_.resize(sizeof(blowfish_ctx));
        blowfish_set_key(reinterpret_cast<blowfish_ctx*>(ctx_.data()), key.size(), key.data());
        blockSize_ = BLOWFISH_BLOCK_SIZE;
        encrypt_ = [](const void* c, std::size_t n, std::uint8_t* o, const std::uint8_t* i) {
            blowfish_encrypt(static_cast<const blowfish_ctx*>(c), n, o, i);
        };
        return;
    default: throw std::invalid_argument("no cipher " + std::to_string(algorithm));
    }
    // Ciphers from nettle's table accept only their fixed key size. For example, AES-256 (9) needs
    // 32 octets, matching referenceKeyLength.
    if (key.size() != meta->key_size) throw std::invalid_argument("key length");
    ctx_.resize(meta->context_size);
    meta->set_encrypt_key(ctx_.data(), key.data());
    blockSize_ = meta->block_size;
    encrypt_ = meta->encrypt;
}

void ReferenceCipher::encrypt(const std::uint8_t* in, std::uint8_t* out) const {
    encrypt_(ctx_.data(), blockSize_, out, in);
}

std::uint64_t decodedCount(int coded) {
    // Coded 0x60 gives (16 + 0) << (6 + 6) = 65536 octets, and 0xFF gives 31 << 21.
    return (std::uint64_t{16} + static_cast<unsigned>(coded & 15)) << ((coded >> 4) + 6);
}

Bytes referenceS2k(int hashAlgorithm, const Bytes& salt, const std::string& passphrase, std::uint64_t count,
                   std::size_t keyLength) {
    Bytes unit = salt;
    unit.insert(unit.end(), passphrase.begin(), passphrase.end());
    Bytes key;
    // Each pass yields one digest. Pass i first hashes i zero octets so the digests differ, and
    // only the octets still missing are kept. SHA-1 (20 octets) for a 32-octet key uses all of
    // pass 0 and 12 octets of pass 1.
    for (std::size_t context = 0; key.size() < keyLength; ++context) {
        Hasher h(hashAlgorithm);
        const std::uint8_t zero = 0;
        for (std::size_t i = 0; i < context; ++i) h.update(&zero, 1);
        // A count below one salt-plus-passphrase unit still hashes the whole unit, and count 0
        // hashes it once. The loop repeats the unit and cuts the last copy so exactly `left`
        // octets are hashed. The empty-unit test stops the loop when there is nothing to hash.
        std::uint64_t left = count == 0 ? unit.size() : std::max<std::uint64_t>(count, unit.size());
        while (left > 0 && !unit.empty()) {
            const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, unit.size()));
            h.update(unit.data(), n);
            left -= n;
        }
        const Bytes digest = h.final();
        key.insert(key.end(), digest.begin(),
                   digest.begin() + static_cast<std::ptrdiff_t>(std::min(digest.size(), keyLength - key.size())));
    }
    return key;
}

Bytes rsaSign(const BigInt& n, const BigInt& d, int hashAlgorithm, const Bytes& message) {
    // em is 0x00 0x01, then k - 3 - |T| octets of 0xFF, then 0x00, then T (DigestInfo prefix
    // followed by the hash): k octets in all.
    const std::size_t k = bytesOf(n);
    Bytes t = digestInfoPrefix(hashAlgorithm);
    const Bytes h = referenceHash(hashAlgorithm, message);
    t.insert(t.end(), h.begin(), h.end());
    Bytes em{0x00, 0x01};
    em.insert(em.end(), k - 3 - t.size(), 0xFF);
    em.push_back(0x00);
    em.insert(em.end(), t.begin(), t.end());
    const Bytes s = octetsOf(powerMod(numberOf(em), d, n));
    // The signature number may need fewer than k octets; leading zeros pad it back to k.
    Bytes out(k - s.size(), 0);
    out.insert(out.end(), s.begin(), s.end());
    return out;
}

Bytes fromHex(const std::string& hex) {
    Bytes out;
    auto value = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    // Reads digit pairs up to the first non-hex character. An odd last digit is dropped.
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        const int hi = value(hex[i]), lo = value(hex[i + 1]);
        if (hi < 0 || lo < 0) break;
        out.push_back(static_cast<std::uint8_t>(hi * 16 + lo));
    }
    return out;
}

std::string toHex(const std::uint8_t* data, std::size_t n) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (std::size_t i = 0; i < n; ++i) {
        out.push_back(digits[data[i] >> 4]);
        out.push_back(digits[data[i] & 15]);
    }
    return out;
}

}  // namespace mailunwrap::test
