#include "support/modern_keys.h"

#include <nettle/curve25519.h>
#include <nettle/curve448.h>

#include <algorithm>
#include <stdexcept>

#include "support/ec_keys.h"
#include "support/key_builder.h"
#include "support/packet_builder.h"
#include "support/reference_crypto.h"

namespace mailunwrap::test {

namespace {

void append(Bytes& out, const Bytes& more) { out.insert(out.end(), more.begin(), more.end()); }

void put32(Bytes& out, std::uint64_t v) {
    for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<std::uint8_t>(v >> s));
}

// MPI of the octets as they stand (leading zero octets dropped).
Bytes mpiOfOctets(const Bytes& octets) { return mpiOf(numberOf(octets)); }

// An Argon2 S2K specifier (RFC 9580 §3.7.1.4): what OpenPGP.js writes,
// one pass, four lanes, 2^21 KiB.
Bytes argon2Specifier() {
    Bytes s{4};
    append(s, randomBytes(16));
    append(s, {1, 4, 21});
    return s;
}

// CFB (RFC 4880 §13.9 without the resynchronisation) over `data`.
void cfbEncrypt(int algorithm, const Bytes& key, const Bytes& iv, Bytes& data) {
    const ReferenceCipher cipher(algorithm, key);
    Bytes fr = iv, ks(iv.size());
    for (std::size_t i = 0; i < data.size(); ++i) {
        const std::size_t pos = i % fr.size();
        if (pos == 0) cipher.encrypt(fr.data(), ks.data());
        data[i] ^= ks[pos];
        fr[pos] = data[i];
    }
}

}  // namespace

ModernKeyPair x25519Pair() {
    ModernKeyPair k;
    k.algorithm = 25;
    k.scalar = randomBytes(32);
    k.publicValue.resize(32);
    curve25519_mul_g(k.publicValue.data(), k.scalar.data());
    k.secretFields = k.scalar;
    return k;
}

ModernKeyPair x448Pair() {
    ModernKeyPair k;
    k.algorithm = 26;
    k.scalar = randomBytes(56);
    k.publicValue.resize(56);
    curve448_mul_g(k.publicValue.data(), k.scalar.data());
    k.secretFields = k.scalar;
    return k;
}

ModernKeyPair legacyCurve25519Pair(bool highOctetZero) {
    ModernKeyPair k = x25519Pair();
    if (highOctetZero) {
        k.scalar[31] = 0;
        curve25519_mul_g(k.publicValue.data(), k.scalar.data());
    }
    k.algorithm = 18;
    k.oid = "1.3.6.1.4.1.3029.1.5.1";
    k.publicValue.insert(k.publicValue.begin(), 0x40);
    const Bytes reversed(k.scalar.rbegin(), k.scalar.rend());
    k.secretFields = mpiOfOctets(reversed);
    return k;
}

ModernKeyPair weierstrassEcdhPair(const std::string& curve) {
    const EcTestKey ec = ecTestKey(curve);
    ModernKeyPair k;
    k.algorithm = 18;
    k.oid = ec.oid;
    k.publicValue = octetsOf(ec.point);
    k.scalar = octetsOf(ec.secret);
    k.secretFields = mpiOf(ec.secret);
    return k;
}

ModernKeyPair signingPair(int algorithm) {
    ModernKeyPair k;
    k.algorithm = algorithm;
    switch (algorithm) {
    case 22:
        k.oid = "1.3.6.1.4.1.11591.15.1";
        k.publicValue = randomBytes(32);
        k.publicValue.insert(k.publicValue.begin(), 0x40);
        k.scalar = randomBytes(32);
        k.scalar[0] |= 0x80;
        k.secretFields = mpiOfOctets(k.scalar);
        break;
    case 27:
        k.publicValue = randomBytes(32);
        k.secretFields = k.scalar = randomBytes(32);
        break;
    case 28:
        k.publicValue = randomBytes(57);
        k.secretFields = k.scalar = randomBytes(57);
        break;
    default: throw std::invalid_argument("signingPair: algorithm " + std::to_string(algorithm));
    }
    return k;
}

Bytes keyMaterial(const ModernKeyPair& key, const Bytes& kdf) {
    if (key.oid.empty()) return key.publicValue;
    const Bytes oid = oidContents(key.oid);
    Bytes m{static_cast<std::uint8_t>(oid.size())};
    append(m, oid);
    append(m, mpiOfOctets(key.publicValue));
    if (key.algorithm == 18) append(m, kdf);
    return m;
}

Bytes modernPublicKeyBody(int version, int algorithm, const Bytes& material, long lengthDelta, std::uint32_t created) {
    Bytes b{static_cast<std::uint8_t>(version)};
    put32(b, created);
    b.push_back(static_cast<std::uint8_t>(algorithm));
    if (version == 6) put32(b, static_cast<std::uint64_t>(static_cast<long>(material.size()) + lengthDelta));
    append(b, material);
    return b;
}

Bytes v6Fingerprint(const Bytes& publicBody) {
    Bytes hashed{0x9b};
    put32(hashed, publicBody.size());
    append(hashed, publicBody);
    return referenceHash(8, hashed);
}

Bytes modernSecretKeyBody(const Bytes& publicBody, const Bytes& secretFields, Locking locking) {
    const bool v6 = publicBody.at(0) == 6;
    Bytes out = publicBody;
    if (locking == Locking::None) {
        out.push_back(0);
        append(out, secretFields);
        if (!v6) {
            unsigned sum = 0;
            for (auto b : secretFields) sum += b;
            out.push_back(static_cast<std::uint8_t>(sum >> 8));
            out.push_back(static_cast<std::uint8_t>(sum));
        }
        return out;
    }
    // Usage, (v6) the length of what follows up to the data, cipher, (253)
    // AEAD mode, (v6) the specifier's length, the specifier, the IV or
    // nonce, the data.
    Bytes fields;
    Bytes specifier;
    Bytes iv;
    Bytes data;
    int usage = 254;
    if (locking == Locking::Aead || locking == Locking::Argon2) {
        usage = locking == Locking::Aead ? 253 : 254;
        fields.push_back(9);
        if (usage == 253) fields.push_back(2);  // OCB
        specifier = argon2Specifier();
        iv = randomBytes(usage == 253 ? 15 : 16);
        data = randomBytes(secretFields.size() + (usage == 253 ? 16 : 20));
    } else {
        fields.push_back(7);
        const Bytes salt = randomBytes(8);
        specifier = {3, 8};
        append(specifier, salt);
        specifier.push_back(0x60);
        iv = randomBytes(16);
        const std::string passphrase = locking == Locking::Passphrase ? "secret" : "";
        const Bytes key = referenceS2k(8, salt, passphrase, decodedCount(0x60), 16);
        data = secretFields;
        append(data, referenceHash(2, secretFields));
        cfbEncrypt(7, key, iv, data);
    }
    if (v6) fields.push_back(static_cast<std::uint8_t>(specifier.size()));
    append(fields, specifier);
    append(fields, iv);
    out.push_back(static_cast<std::uint8_t>(usage));
    if (v6) out.push_back(static_cast<std::uint8_t>(fields.size()));
    append(out, fields);
    append(out, data);
    return out;
}

}  // namespace mailunwrap::test
