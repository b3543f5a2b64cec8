#include "support/packet_builder.h"

#include <bzlib.h>
#include <sys/random.h>
#include <zlib.h>

#include <map>
#include <memory>
#include <stdexcept>


#include "crypto/algorithms.h"
#include "support/reference_crypto.h"

namespace mailunwrap::test {
namespace {

void put16(Bytes& out, std::size_t v) {
    out.push_back(static_cast<std::uint8_t>(v >> 8));
    out.push_back(static_cast<std::uint8_t>(v));
}

void put32(Bytes& out, std::uint64_t v) {
    for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<std::uint8_t>(v >> s));
}

void put64(Bytes& out, std::uint64_t v) {
    for (int s = 56; s >= 0; s -= 8) out.push_back(static_cast<std::uint8_t>(v >> s));
}

void append(Bytes& out, const Bytes& more) { out.insert(out.end(), more.begin(), more.end()); }

// An MPI (RFC 4880 §3.2) of the octets given, leading zero octets dropped.
Bytes mpiOf(const Bytes& value) {
    std::size_t i = 0;
    while (i < value.size() && value[i] == 0) ++i;
    Bytes out;
    std::size_t bits = 0;
    if (i < value.size()) {
        int top = 8;
        while (!(value[i] & (1u << (top - 1)))) --top;
        bits = (value.size() - i - 1) * 8 + static_cast<std::size_t>(top);
    }
    put16(out, bits);
    out.insert(out.end(), value.begin() + static_cast<std::ptrdiff_t>(i), value.end());
    return out;
}

Bytes hashOf(const std::string& name, const Bytes& data) {
    if (name != "SHA-1") throw std::invalid_argument("packet builder: no hash " + name);
    return referenceHash(2, data);
}

// A v4 signature packet by an RSA key over `hashedData` (what precedes the
// signature's own fields in the hash, RFC 4880 §5.2.4).
Bytes rsaSignatureV4(const BuilderKey& key, int sigType, int hashAlgo, const Bytes& hashedData,
                     const Bytes& hashedSubpackets) {
    Bytes fields{4, static_cast<std::uint8_t>(sigType), 1, static_cast<std::uint8_t>(hashAlgo)};
    put16(fields, hashedSubpackets.size());
    append(fields, hashedSubpackets);
    Bytes toHash = hashedData;
    append(toHash, fields);
    toHash.push_back(0x04);
    toHash.push_back(0xFF);
    put32(toHash, fields.size());

    const Bytes digest = referenceHash(hashAlgo, toHash);
    const Bytes sig = rsaSign(key.n, key.d, hashAlgo, toHash);

    Bytes body = fields;
    Bytes unhashed{9, 16};  // issuer subpacket
    put64(unhashed, key.keyId());
    put16(body, unhashed.size());
    append(body, unhashed);
    body.push_back(digest[0]);
    body.push_back(digest[1]);
    append(body, mpiOf(Bytes(sig.begin(), sig.end())));
    return framedPacket(2, body);
}

Bytes keyHashPrefix(const BuilderKey& key) {
    Bytes body = key.publicBody();
    Bytes out{0x99};
    put16(out, body.size());
    append(out, body);
    return out;
}

Bytes creationAndFlags(std::uint32_t created, std::uint8_t flags) {
    Bytes sp{5, 2};
    put32(sp, created);
    sp.push_back(2);
    sp.push_back(27);
    sp.push_back(flags);
    return sp;
}

// CFB encryption with the given IV, continuing over the whole input.
Bytes cfbEncrypt(const BlockCipher& cipher, Bytes iv, const Bytes& data) {
    const std::size_t bs = cipher.blockSize();
    Bytes out(data.size());
    Bytes keystream(bs);
    for (std::size_t off = 0; off < data.size(); off += bs) {
        cipher.encrypt(iv.data(), keystream.data());
        const std::size_t n = std::min(bs, data.size() - off);
        for (std::size_t i = 0; i < n; ++i) out[off + i] = data[off + i] ^ keystream[i];
        if (n == bs)
            std::copy(out.begin() + static_cast<std::ptrdiff_t>(off),
                      out.begin() + static_cast<std::ptrdiff_t>(off + bs), iv.begin());
    }
    return out;
}

std::map<int, BuilderKey>& keyCache(int algorithm) {
    // Never destroyed: GMP's numbers live in secret memory, which may be
    // gone by the time static destructors run.
    static auto& rsa = *new std::map<int, BuilderKey>();
    static auto& elg = *new std::map<int, BuilderKey>();
    return algorithm == 1 ? rsa : elg;
}

// The key of that algorithm and index: made by `make` on first use, then
// kept. Its creation time is offset by the index, so that key IDs differ.
template <class Make>
const BuilderKey& cachedKey(int algorithm, int index, Make make) {
    auto& cache = keyCache(algorithm);
    auto it = cache.find(index);
    if (it != cache.end()) return it->second;
    BuilderKey k = make();
    k.algorithm = algorithm;
    k.created += static_cast<std::uint32_t>(index);
    return cache.emplace(index, std::move(k)).first->second;
}

}  // namespace

Bytes mpiOf(const BigInt& v) { return mpiOf(octetsOf(v)); }

Bytes bytesOf(const std::string& text) { return Bytes(text.begin(), text.end()); }
std::string stringOf(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

Bytes joinBytes(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& p : parts) append(out, p);
    return out;
}

Bytes randomBytes(std::size_t n) {
    Bytes out(n);
    for (std::size_t got = 0; got < n;) {
        const ssize_t r = ::getrandom(out.data() + got, n - got, 0);
        if (r < 0) throw std::runtime_error("getrandom");
        got += static_cast<std::size_t>(r);
    }
    return out;
}

// ---------------------------------------------------------------- framing

Bytes packetHeader(int tag, std::size_t length, Framing framing) {
    Bytes out;
    const bool old = framing == Framing::Old1 || framing == Framing::Old2 || framing == Framing::Old4 ||
                     framing == Framing::OldIndeterminate;
    if (old) {
        if (tag < 0 || tag > 15) throw std::invalid_argument("packet builder: old format tag above 15");
        const int type = framing == Framing::Old1 ? 0 : framing == Framing::Old2 ? 1 : framing == Framing::Old4 ? 2 : 3;
        out.push_back(static_cast<std::uint8_t>(0x80 | (tag << 2) | type));
        if (type == 0) {
            if (length > 0xFF) throw std::invalid_argument("packet builder: length too big for 1 octet");
            out.push_back(static_cast<std::uint8_t>(length));
        } else if (type == 1) {
            if (length > 0xFFFF) throw std::invalid_argument("packet builder: length too big for 2 octets");
            put16(out, length);
        } else if (type == 2) {
            put32(out, length);
        }
        return out;
    }
    if (tag < 0 || tag > 63) throw std::invalid_argument("packet builder: tag above 63");
    out.push_back(static_cast<std::uint8_t>(0xC0 | tag));
    Framing f = framing;
    if (f == Framing::NewMinimal) f = length < 192 ? Framing::New1 : length < 8384 ? Framing::New2 : Framing::New5;
    if (f == Framing::New1) {
        if (length >= 192) throw std::invalid_argument("packet builder: length too big for 1 octet");
        out.push_back(static_cast<std::uint8_t>(length));
    } else if (f == Framing::New2) {
        if (length < 192 || length >= 8384) throw std::invalid_argument("packet builder: length not a 2-octet length");
        const std::size_t v = length - 192;
        out.push_back(static_cast<std::uint8_t>((v >> 8) + 192));
        out.push_back(static_cast<std::uint8_t>(v));
    } else if (f == Framing::New5) {
        out.push_back(0xFF);
        put32(out, length);
    } else {
        throw std::invalid_argument("packet builder: no header for partial lengths");
    }
    return out;
}

Bytes framedPacket(int tag, const Bytes& body, const PacketFormat& format) {
    if (format.framing == Framing::Partial) {
        std::size_t chunk = format.chunk;
        int power = 0;
        while ((std::size_t{1} << power) < chunk && power < 30) ++power;
        if (chunk == 0 || (std::size_t{1} << power) != chunk)
            throw std::invalid_argument("packet builder: chunk not a power of two");
        if (tag > 63) throw std::invalid_argument("packet builder: tag above 63");
        Bytes out{static_cast<std::uint8_t>(0xC0 | tag)};
        std::size_t pos = 0;
        // Partial chunks while more than one chunk remains: the last part
        // always carries a definite length (possibly 0).
        while (body.size() - pos > chunk) {
            out.push_back(static_cast<std::uint8_t>(224 + power));
            out.insert(out.end(), body.begin() + static_cast<std::ptrdiff_t>(pos),
                       body.begin() + static_cast<std::ptrdiff_t>(pos + chunk));
            pos += chunk;
        }
        const std::size_t rest = body.size() - pos;
        Bytes last = packetHeader(tag, rest, Framing::NewMinimal);
        out.insert(out.end(), last.begin() + 1, last.end());
        out.insert(out.end(), body.begin() + static_cast<std::ptrdiff_t>(pos), body.end());
        return out;
    }
    Bytes out = packetHeader(tag, body.size(), format.framing);
    append(out, body);
    return out;
}

// ------------------------------------------------------------------- keys

Bytes BuilderKey::publicBody() const {
    Bytes b{4};
    put32(b, created);
    b.push_back(static_cast<std::uint8_t>(algorithm));
    if (algorithm == 16 || algorithm == 20) {
        append(b, mpiOf(elgP));
        append(b, mpiOf(elgG));
        append(b, mpiOf(elgY));
    } else {
        append(b, mpiOf(n));
        append(b, mpiOf(e));
    }
    return b;
}

Bytes BuilderKey::fingerprint() const { return hashOf("SHA-1", keyHashPrefix(*this)); }

std::uint64_t BuilderKey::keyId() const {
    Bytes fp = fingerprint();
    std::uint64_t id = 0;
    for (std::size_t i = fp.size() - 8; i < fp.size(); ++i) id = (id << 8) | fp[i];
    return id;
}

std::size_t BuilderKey::modulusBytes() const {
    return (algorithm == 16 || algorithm == 20) ? test::bytesOf(elgP) : test::bytesOf(n);
}

const BuilderKey& rsaKey(int index) {
    return cachedKey(1, index, [] {
        const RsaNumbers rsa = generateRsa(2048);
        BuilderKey k;
        k.n = rsa.n;
        k.e = rsa.e;
        k.d = rsa.d;
        k.p = rsa.p;
        k.q = rsa.q;
        k.u = rsa.u;
        return k;
    });
}

const BuilderKey& elgamalKey(int index) {
    return cachedKey(16, index, [] {
        BuilderKey k;
        k.elgP = modpPrime(2048);
        k.elgG = 2;
        k.elgX = randomBetween(2, k.elgP - 2);
        k.elgY = powerMod(k.elgG, k.elgX, k.elgP);
        return k;
    });
}

BuilderKey withTopBitKeyId(BuilderKey key) {
    while (!(key.keyId() & 0x8000000000000000ULL)) ++key.created;
    return key;
}

Bytes publicKeyPacket(const BuilderKey& key, bool subkey) { return framedPacket(subkey ? 14 : 6, key.publicBody()); }

Bytes secretKeyPacket(const BuilderKey& key, bool subkey, int checksumDelta) {
    Bytes body = key.publicBody();
    body.push_back(0);  // usage: not protected
    Bytes secret;
    if (key.algorithm == 16 || key.algorithm == 20) {
        append(secret, mpiOf(key.elgX));
    } else {
        append(secret, mpiOf(key.d));
        append(secret, mpiOf(key.p));
        append(secret, mpiOf(key.q));
        append(secret, mpiOf(key.u));
    }
    unsigned sum = 0;
    for (std::uint8_t b : secret) sum += b;
    append(body, secret);
    put16(body, (sum + static_cast<unsigned>(checksumDelta)) & 0xFFFF);
    return framedPacket(subkey ? 7 : 5, body);
}

Bytes uidPacket(const std::string& userId) { return framedPacket(13, bytesOf(userId)); }

Bytes keyRing(const BuilderKey& primary, const RingOptions& o) {
    Bytes out = o.secret ? secretKeyPacket(primary) : publicKeyPacket(primary);
    append(out, uidPacket(o.userId));
    const bool sign = o.selfSignatures && primary.algorithm == 1;
    if (sign) {
        Bytes hashed = keyHashPrefix(primary);
        hashed.push_back(0xB4);
        put32(hashed, o.userId.size());
        append(hashed, bytesOf(o.userId));
        append(out, rsaSignatureV4(primary, 0x13, 8, hashed, creationAndFlags(primary.created, 0x03)));
    }
    for (const BuilderKey* sub : o.subkeys) {
        append(out, o.secret ? secretKeyPacket(*sub, true) : publicKeyPacket(*sub, true));
        if (sign) {
            Bytes hashed = keyHashPrefix(primary);
            append(hashed, keyHashPrefix(*sub));
            append(out, rsaSignatureV4(primary, 0x18, 8, hashed, creationAndFlags(sub->created, 0x0C)));
        }
    }
    return out;
}

// --------------------------------------------------- session-key packets

Bytes sessionBlock(int symAlgo, const Bytes& sessionKey, int checksumDelta) {
    Bytes out{static_cast<std::uint8_t>(symAlgo)};
    append(out, sessionKey);
    unsigned sum = 0;
    for (std::uint8_t b : sessionKey) sum += b;
    put16(out, (sum + static_cast<unsigned>(checksumDelta)) & 0xFFFF);
    return out;
}

Bytes randomSessionKey(int symAlgo) {
    std::size_t n = symmetricKeySize(symAlgo);
    return randomBytes(n ? n : 16);
}

Bytes emePkcs1Encode(const Bytes& message, std::size_t modulusBytes, const Pkcs1Options& o) {
    if (o.rawBlock) return *o.rawBlock;
    const std::size_t sep = o.separator ? 1 : 0;
    std::size_t pad = 0;
    if (o.padLength) {
        pad = *o.padLength;
    } else {
        if (modulusBytes < message.size() + 2 + sep)
            throw std::invalid_argument("packet builder: message too long for the key");
        pad = modulusBytes - message.size() - 2 - sep;
    }
    Bytes out{0x00, o.blockType};
    Bytes ps = randomBytes(pad);
    for (auto& b : ps) {
        while (b == 0) b = randomBytes(1)[0];
    }
    append(out, ps);
    if (o.separator) out.push_back(0x00);
    append(out, message);
    return out;
}

Bytes pkeskPacket(const BuilderKey& key, std::uint64_t keyId, const Bytes& block, const Pkcs1Options& pkcs1,
                  int algorithm, int version) {
    Bytes body{static_cast<std::uint8_t>(version)};
    put64(body, keyId);
    body.push_back(static_cast<std::uint8_t>(algorithm ? algorithm : key.algorithm));
    if (pkcs1.rawMpis) {
        for (const auto& m : *pkcs1.rawMpis) append(body, mpiOf(m));
        return framedPacket(1, body);
    }
    Bytes encoded = emePkcs1Encode(block, key.modulusBytes(), pkcs1);
    const BigInt m = numberOf(encoded);
    if (key.algorithm == 16 || key.algorithm == 20) {
        const BigInt k = randomOfBits(bitsOf(key.elgP) - 1);
        const BigInt c1 = powerMod(key.elgG, k, key.elgP);
        const BigInt c2 = BigInt(m * powerMod(key.elgY, k, key.elgP)) % key.elgP;
        append(body, mpiOf(c1));
        append(body, mpiOf(c2));
    } else {
        append(body, mpiOf(powerMod(m, key.e, key.n)));
    }
    return framedPacket(1, body);
}

Bytes skeskPacket(int symAlgo) {
    Bytes body{4, static_cast<std::uint8_t>(symAlgo), 3, 2};
    append(body, randomBytes(8));
    body.push_back(0x60);
    return framedPacket(3, body);
}

// ----------------------------------------------------- encrypted data

Bytes encryptedDataPacket(bool integrity, int symAlgo, const Bytes& sessionKey, const Bytes& plaintext,
                          const DataOptions& o) {
    Bytes enc;
    if (symAlgo == 0) {
        enc = plaintext;
    } else {
        std::unique_ptr<BlockCipher> cipher = createBlockCipher(symAlgo);
        const std::size_t bs = cipher ? cipher->blockSize() : 8;
        Bytes prefix;
        if (o.prefix) {
            prefix = *o.prefix;
        } else {
            prefix = randomBytes(bs);
            prefix.push_back(prefix[bs - 2]);
            prefix.push_back(prefix[bs - 1]);
            if (o.wrongRepeat) prefix[bs + 1] ^= 0x5A;
        }
        Bytes data = prefix;
        append(data, plaintext);
        if (integrity && o.mdc) {
            data.push_back(0xD3);
            data.push_back(0x14);
            Bytes hash = hashOf("SHA-1", data);
            if (o.tamperMdc) hash[7] ^= 0x01;
            append(data, hash);
        }
        if (!cipher) {
            enc = randomBytes(data.size());
        } else {
            cipher->setKey(sessionKey.data(), sessionKey.size());
            if (integrity || data.size() < bs + 2) {
                enc = cfbEncrypt(*cipher, Bytes(bs, 0), data);
            } else {
                // RFC 4880 §13.9: the prefix, then resynchronisation on the
                // ciphertext octets 2 to bs+1.
                enc = cfbEncrypt(*cipher, Bytes(bs, 0),
                                 Bytes(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(bs + 2)));
                Bytes iv(enc.begin() + 2, enc.begin() + static_cast<std::ptrdiff_t>(bs + 2));
                append(enc,
                       cfbEncrypt(*cipher, iv, Bytes(data.begin() + static_cast<std::ptrdiff_t>(bs + 2), data.end())));
            }
        }
    }
    if (o.truncateTo && *o.truncateTo < enc.size()) enc.resize(*o.truncateTo);
    Bytes body;
    if (integrity) body.push_back(static_cast<std::uint8_t>(o.version));
    append(body, enc);
    return framedPacket(integrity ? 18 : 9, body, o.format);
}

Bytes encryptToKeyBinary(const BuilderKey& key, const Bytes& innerPackets, const EncryptOptions& o) {
    Bytes sk = randomSessionKey(o.symAlgo);
    return joinBytes(
        {pkeskPacket(key, o.keyId.value_or(key.keyId()), sessionBlock(o.symAlgo, sk, o.checksumDelta), o.pkcs1),
         encryptedDataPacket(o.integrity, o.symAlgo, sk, innerPackets, o.data)});
}

std::string encryptToKey(const BuilderKey& key, const Bytes& innerPackets, const EncryptOptions& o) {
    return armor(encryptToKeyBinary(key, innerPackets, o), o.armor);
}

// --------------------------------------------------------- inner packets

Bytes literalPacket(const Bytes& body, char format, const std::string& fileName, std::uint32_t date,
                    const PacketFormat& packetFormat) {
    if (fileName.size() > 255) throw std::invalid_argument("packet builder: file name too long");
    Bytes b{static_cast<std::uint8_t>(format), static_cast<std::uint8_t>(fileName.size())};
    append(b, bytesOf(fileName));
    put32(b, date);
    append(b, body);
    return framedPacket(11, b, packetFormat);
}

Bytes literalPacket(const std::string& body, char format) { return literalPacket(bytesOf(body), format); }

Bytes compress(int algorithm, const Bytes& data) {
    if (algorithm == 0) return data;
    if (algorithm == 1 || algorithm == 2) {
        z_stream z{};
        if (deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, algorithm == 1 ? -15 : 15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
            throw std::runtime_error("packet builder: deflateInit2 failed");
        Bytes out(deflateBound(&z, data.size()) + 16);
        z.next_in = const_cast<Bytef*>(data.data());
        z.avail_in = static_cast<uInt>(data.size());
        z.next_out = out.data();
        z.avail_out = static_cast<uInt>(out.size());
        int rc = deflate(&z, Z_FINISH);
        out.resize(z.total_out);
        deflateEnd(&z);
        if (rc != Z_STREAM_END) throw std::runtime_error("packet builder: deflate failed");
        return out;
    }
    if (algorithm == 3) {
        unsigned int outLen = static_cast<unsigned int>(data.size() + data.size() / 100 + 700);
        Bytes out(outLen);
        int rc = BZ2_bzBuffToBuffCompress(reinterpret_cast<char*>(out.data()), &outLen,
                                          const_cast<char*>(reinterpret_cast<const char*>(data.data())),
                                          static_cast<unsigned int>(data.size()), 9, 0, 0);
        if (rc != BZ_OK) throw std::runtime_error("packet builder: bzip2 compression failed");
        out.resize(outLen);
        return out;
    }
    throw std::invalid_argument("packet builder: no compressor for algorithm " + std::to_string(algorithm));
}

Bytes compressedPacketRaw(int algorithm, const Bytes& body, const PacketFormat& format) {
    Bytes b{static_cast<std::uint8_t>(algorithm)};
    append(b, body);
    return framedPacket(8, b, format);
}

Bytes compressedPacket(int algorithm, const Bytes& inner, const PacketFormat& format) {
    return compressedPacketRaw(algorithm, compress(algorithm, inner), format);
}

Bytes nestedCompressed(int levels, const Bytes& innermost, int algorithm, const Bytes& beforeInner) {
    Bytes data = compressedPacket(algorithm, innermost);
    for (int i = 1; i < levels; ++i) data = compressedPacket(algorithm, joinBytes({beforeInner, data}));
    return data;
}

Bytes onePassSignaturePacket(int sigType, int hashAlgo, int pkAlgo, std::uint64_t keyId, bool last, int version) {
    Bytes b{static_cast<std::uint8_t>(version), static_cast<std::uint8_t>(sigType), static_cast<std::uint8_t>(hashAlgo),
            static_cast<std::uint8_t>(pkAlgo)};
    put64(b, keyId);
    b.push_back(last ? 1 : 0);
    return framedPacket(4, b);
}

Bytes signaturePacket(const SignatureSpec& s) {
    Bytes b{static_cast<std::uint8_t>(s.version)};
    if (s.version == 3 || s.version == 2) {
        b.push_back(5);
        b.push_back(static_cast<std::uint8_t>(s.sigType));
        put32(b, s.created);
        put64(b, s.keyId);
        b.push_back(static_cast<std::uint8_t>(s.pkAlgo));
        b.push_back(static_cast<std::uint8_t>(s.hashAlgo));
    } else {
        b.push_back(static_cast<std::uint8_t>(s.sigType));
        b.push_back(static_cast<std::uint8_t>(s.pkAlgo));
        b.push_back(static_cast<std::uint8_t>(s.hashAlgo));
        Bytes hashed{5, 2};
        put32(hashed, s.created);
        put16(b, hashed.size());
        append(b, hashed);
        Bytes unhashed{9, 16};
        put64(unhashed, s.keyId);
        put16(b, unhashed.size());
        append(b, unhashed);
    }
    b.push_back(0xAB);  // left 16 bits of the hash: not checked here
    b.push_back(0xCD);
    if (s.pkAlgo == 27 || s.pkAlgo == 28) {
        // Ed25519 and Ed448: one fixed-size field, no MPIs.
        append(b, randomBytes(s.pkAlgo == 27 ? 64 : 114));
        return framedPacket(2, b);
    }
    const int mpis = (s.pkAlgo == 16 || s.pkAlgo == 17 || s.pkAlgo == 20 || s.pkAlgo == 19 || s.pkAlgo == 22) ? 2 : 1;
    for (int i = 0; i < mpis; ++i) {
        Bytes v = randomBytes(s.valueLength);
        if (!v.empty()) v[0] |= 0x80;
        append(b, mpiOf(v));
    }
    return framedPacket(2, b);
}

Bytes signDocument(const BuilderKey& rsa, int hashAlgo, const Bytes& data) {
    Bytes sp{5, 2};
    put32(sp, rsa.created);
    return rsaSignatureV4(rsa, 0x00, hashAlgo, data, sp);
}

Bytes markerPacket() { return framedPacket(10, bytesOf("PGP")); }

}  // namespace mailunwrap::test
