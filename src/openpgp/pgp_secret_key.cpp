#include "openpgp/pgp_secret_key.h"

#include <algorithm>
#include <cstdio>
#include <new>

#include "base/big_endian.h"
#include "base/failures.h"
#include "crypto/algorithms.h"
#include "openpgp/checksum16.h"
#include "openpgp/mpi.h"

namespace mailunwrap {

namespace {

std::string hex(unsigned v) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%x", v);
    return buf;
}

// Compares a computed check value with the stored one (both n octets).
void verifyCheck(const std::uint8_t* computed, const std::uint8_t* stored, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i)
        if (computed[i] != stored[i])
            throw OpenPgpFailure("checksum mismatch at " + std::to_string(i) + " of " + std::to_string(n));
}

// A malformation found while the secret part is decrypted.
struct Malformed {};

// Whether a number held as its octets (openpgp/mpi.h) is 0 or 1.
bool atMostOne(const SecureBytes& number) { return number.empty() || (number.size() == 1 && number[0] == 1); }

// Version 4 (§5.5.3): the check value at the end of the plain secret part,
// SHA-1 for usage 254, else a 16-bit sum.
void verifyV4(int usage, const SecureBytes& data) {
    if (usage == SecretKeyPacket::kUsageSha1) {
        if (data.size() < 20) throw Malformed();
        std::size_t len = data.size() - 20;
        auto sha1 = requireDigest(hashalgo::kSha1);
        sha1->update(data.data(), len);
        auto h = sha1->final();
        verifyCheck(h.data(), data.data() + len, 20);
    } else {
        if (data.size() < 2) throw Malformed();
        std::size_t len = data.size() - 2;
        std::uint8_t computed[2];
        putBigEndian(computed, checksum16(std::span(data.data(), len)), 2);
        verifyCheck(computed, data.data() + len, 2);
    }
}

// Version 4: the whole secret part is one CFB stream; the check value is
// encrypted with it.
void decryptV4(CfbDecryptor& cfb, int usage, SecureBytes& data) {
    cfb.decrypt(data.data(), data.size());
    verifyV4(usage, data);
}

// Versions 2 and 3 (§5.5.3): the four RSA MPIs, their bit counts in the
// clear, then the 16-bit checksum of the plain MPIs, in the clear. With a
// cipher, each MPI is encrypted on its own, CFB resynchronised at the start
// of each but the first.
void decryptV3(CfbDecryptor* cfb, SecureBytes& data) {
    std::size_t pos = 0;
    for (int i = 0; i < 4; ++i) {
        if (data.size() - pos < 2) throw Malformed();
        std::size_t bits = bigEndian(data.data() + pos, 2);
        pos += 2;
        std::size_t len = (bits + 7) / 8;
        if (data.size() - pos < len) throw Malformed();
        if (cfb && i > 0) cfb->resync();
        if (cfb) cfb->decrypt(data.data() + pos, len);
        pos += len;
    }
    if (data.size() - pos < 2) throw Malformed();
    unsigned stored = static_cast<unsigned>(bigEndian(data.data() + pos, 2));
    unsigned computed = checksum16(std::span(data.data(), pos));
    if (stored != computed)
        throw OpenPgpFailure("checksum mismatch: passphrase wrong, expected " + hex(stored) + " found " +
                             hex(computed));
}

// The secret of an ECDH, X25519 or X448 key (RFC 9580 §5.5.5.6-5.5.5.8) and
// what the shared secret's derivation needs of the public key.
void readEcdhSecret(const PublicKeyPacket& pub, InputStream& in, PGPPrivateKey& key) {
    const EcdhCurve curve = *pub.ecdhCurve();
    key.curve = curve;
    if (pub.algorithm() == pkalgo::kEcdh) {
        key.curveOid = pub.curveOidOctets();
        key.kdfHash = pub.kdfHashAlgorithm();
        key.kdfCipher = pub.kdfSymmetricAlgorithm();
        const SecureBytes scalar = readSecretMpi(in);
        if (scalar.empty() || scalar.size() > ecdhFieldSize(curve)) throw Malformed();
        if (curve == EcdhCurve::kCurve25519) {
            // Curve25519Legacy (§11.2.1): the native scalar as a big-endian
            // number, its leading zero octets dropped by the MPI. Padded
            // back to 32 octets, then reversed into native order.
            key.ecScalar.assign(32, 0);
            std::copy(scalar.rbegin(), scalar.rend(), key.ecScalar.begin());
            // The point is 0x40 and the native octets.
            const auto& point = pub.point();
            if (point.size() != 33 || point[0] != 0x40) throw Malformed();
            key.ecPublic.assign(point.begin() + 1, point.end());
        } else {
            key.ecScalar = scalar;
            key.ecPublic = pub.point();
        }
    } else {
        // X25519, X448: the native octets, no MPI.
        key.ecScalar.resize(ecdhFieldSize(curve));
        readExactly(in, key.ecScalar.data(), key.ecScalar.size());
        key.ecPublic = pub.nativeKey();
    }
}

}  // namespace

PGPSecretKey::PGPSecretKey(SecretKeyPacket packet, bool subkey)
    : packet_(std::move(packet)), public_(packet_.publicKeyPacket(), subkey) {}

SecureBytes PGPSecretKey::recoverPlainData(const PBESecretKeyDecryptor& decryptor) const {
    SecureBytes data = packet_.secretData();
    int alg = packet_.encAlgorithm();
    if (packet_.s2kUsage() == SecretKeyPacket::kUsageAead)
        throw OpenPgpFailure("cannot unlock a key protected with AEAD (S2K usage 253)");
    if (alg == 0) return data;  // stored in the clear; the check value is not looked at
    if (packet_.s2k() && packet_.s2k()->type == S2K::kArgon2)
        throw OpenPgpFailure("cannot unlock a key protected with Argon2 (S2K type 4)");

    auto key = decryptor.makeKeyFromPassPhrase(alg, packet_.s2k());
    auto cfb = decryptor.createDecryptor(alg, key, packet_.iv());
    if (public_.version() <= 3) decryptV3(cfb.get(), data);
    else decryptV4(*cfb, packet_.s2kUsage(), data);
    return data;
}

void PGPSecretKey::verifyStoredCheck() const {
    // An unprotected version 6 key has no check value (RFC 9580 §5.5.3).
    if (isPrivateKeyEmpty() || packet_.encAlgorithm() != 0 || public_.version() == 6) return;
    try {
        SecureBytes data = packet_.secretData();
        if (public_.version() <= 3) decryptV3(nullptr, data);
        else verifyV4(packet_.s2kUsage(), data);
    } catch (const Malformed&) {
        throw OpenPgpFailure("Exception decrypting key");
    }
}

std::optional<PGPPrivateKey> PGPSecretKey::extractPrivateKey(const PBESecretKeyDecryptor& decryptor) const {
    if (isPrivateKeyEmpty()) return std::nullopt;
    // What the S2K hashing, the cipher and the reading of the numbers left
    // on the stack goes with the unlocking, whatever its outcome.
    const secure_memory::StackScrub scrub;

    SecureBytes plain;
    try {
        plain = recoverPlainData(decryptor);
    } catch (const OpenPgpFailure&) {
        throw;
    } catch (const std::bad_alloc&) {
        throw;
    } catch (...) {
        throw OpenPgpFailure("Exception decrypting key");
    }

    const PublicKeyPacket& pub = public_.packet();
    PGPPrivateKey key;
    key.keyId = getKeyID();
    key.algorithm = pub.algorithm();
    key.version = pub.version();
    key.fingerprint = public_.fingerprint();
    bool rsa = key.isRsa();
    bool elgamal = key.isElGamal();
    bool dsa = key.algorithm == pkalgo::kDsa;
    // ECDH on a curve it can run on, X25519, X448. The signing keys (ECDSA,
    // EdDSA, Ed25519, Ed448) never decrypt.
    bool ecdh = pub.ecdhCurve().has_value();
    if (!rsa && !elgamal && !dsa && !ecdh) throw OpenPgpFailure("unknown public key algorithm encountered");

    try {
        MemoryInputStream in(plain.data(), plain.size());
        if (ecdh) {
            readEcdhSecret(pub, in, key);
        } else if (rsa) {
            key.n = pub.n();
            key.e = pub.e();
            key.d = readSecretMpi(in);
            key.p = readSecretMpi(in);
            key.q = readSecretMpi(in);
            key.u = readSecretMpi(in);
            if (atMostOne(key.p) || atMostOne(key.q) || key.d.empty()) throw Malformed();
        } else {
            key.p.assign(pub.p().begin(), pub.p().end());
            if (dsa) key.q.assign(pub.q().begin(), pub.q().end());
            key.g = pub.g();
            key.y = pub.y();
            key.x = readSecretMpi(in);
            if (key.x.empty()) throw Malformed();
        }
    } catch (const std::bad_alloc&) {
        throw;
    } catch (...) {
        throw OpenPgpFailure("Exception constructing key");
    }
    return key;
}

}  // namespace mailunwrap
