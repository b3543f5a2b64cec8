// Builds OpenPGP data byte for byte (RFC 4880) for tests: keys and rings,
// session-key packets, encrypted, compressed, literal and signature packets,
// with switches for the malformations that real software never writes. It
// uses the reference primitives directly and none of the parsing code under
// test.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>


#include "support/numbers.h"
#include "support/test_armor.h"

namespace mailunwrap::test {

using Bytes = std::vector<std::uint8_t>;

Bytes bytesOf(const std::string& text);
std::string stringOf(const Bytes& bytes);
Bytes joinBytes(std::initializer_list<Bytes> parts);
Bytes randomBytes(std::size_t n);
// An MPI (RFC 4880 §3.2): bit count, then the octets.
Bytes mpiOf(const BigInt& v);

// ---------------------------------------------------------------- framing

enum class Framing {
    NewMinimal,  // new format, shortest length form
    New1,
    New2,
    New5,  // new format, 1-, 2- or 5-octet length
    Old1,
    Old2,
    Old4,              // old format, 1-, 2- or 4-octet length
    OldIndeterminate,  // old format, length type 3 (body runs to the end)
    Partial,           // new format, partial body lengths of `chunk` octets, then a final length
};

struct PacketFormat {
    Framing framing = Framing::NewMinimal;
    std::size_t chunk = 512;  // Partial: a power of two from 1 to 2^30
};

// The header alone, stating `length` whatever follows (Partial: not allowed).
Bytes packetHeader(int tag, std::size_t length, Framing framing = Framing::NewMinimal);
Bytes framedPacket(int tag, const Bytes& body, const PacketFormat& format = {});

// ------------------------------------------------------------------- keys

// An RSA (algorithm 1) or ElGamal (algorithm 16) key with its secret values.
struct BuilderKey {
    int algorithm = 1;
    std::uint32_t created = 1577836800;  // 2020-01-01
    BigInt n, e, d, p, q, u;      // RSA; p < q, u = p^-1 mod q
    BigInt elgP, elgG, elgY, elgX;

    Bytes publicBody() const;   // v4 public key packet body
    Bytes fingerprint() const;  // v4 fingerprint (SHA-1)
    std::uint64_t keyId() const;
    std::size_t modulusBytes() const;  // octets of n or of the ElGamal prime
};

// Keys made once per process (RSA-2048, ElGamal over the 2048-bit IETF
// group); different indexes give different keys.
const BuilderKey& rsaKey(int index = 0);
const BuilderKey& elgamalKey(int index = 0);
// The same key material with a creation time chosen so that the key ID has
// its top bit set.
BuilderKey withTopBitKeyId(BuilderKey key);

// v4 key packets (tag 6/14 public, 5/7 secret). Secret values unprotected:
// usage octet 0 and the 2-octet checksum (plus `checksumDelta`).
Bytes publicKeyPacket(const BuilderKey& key, bool subkey = false);
Bytes secretKeyPacket(const BuilderKey& key, bool subkey = false, int checksumDelta = 0);
Bytes uidPacket(const std::string& userId);

struct RingOptions {
    std::string userId = "Builder Test <builder@example.org>";
    std::vector<const BuilderKey*> subkeys;  // encryption subkeys after the user ID
    bool secret = true;                      // secret key packets (else public)
    bool selfSignatures = true;              // RSA primary only: user ID certification and subkey binding
};
// A transferable key: primary key, user ID, signatures, subkeys.
Bytes keyRing(const BuilderKey& primary, const RingOptions& options = {});

// --------------------------------------------------- session-key packets

// Symmetric algorithm octet, key, and the 2-octet checksum (+ checksumDelta).
Bytes sessionBlock(int symAlgo, const Bytes& sessionKey, int checksumDelta = 0);
// A fresh random key of the right size for `symAlgo` (16 octets for IDs
// that name no supported cipher).
Bytes randomSessionKey(int symAlgo);

// EME-PKCS1-v1_5 (RFC 4880 §13.1) block: 0x00, blockType, padLength
// non-zero octets, 0x00 separator, message. Defaults give a correct block of
// the modulus length.
struct Pkcs1Options {
    std::uint8_t blockType = 0x02;
    bool separator = true;
    std::optional<std::size_t> padLength;       // default: fills the block to the modulus length
    std::optional<Bytes> rawBlock;              // encrypt these octets instead of the encoded block
    std::optional<std::vector<Bytes>> rawMpis;  // write these MPIs, no encryption at all
};
Bytes emePkcs1Encode(const Bytes& message, std::size_t modulusBytes, const Pkcs1Options& options = {});

// Public-key encrypted session key packet (tag 1) of `version` (3) for the
// key, naming `keyId` (0: no recipient), algorithm `algorithm` (0: the key's).
Bytes pkeskPacket(const BuilderKey& key, std::uint64_t keyId, const Bytes& sessionBlock, const Pkcs1Options& pkcs1 = {},
                  int algorithm = 0, int version = 3);

// Symmetric-key encrypted session key packet (tag 3, version 4) with an
// iterated and salted SHA-1 S2K and no encrypted session key: a password
// entry, well formed, that opens nothing here.
Bytes skeskPacket(int symAlgo = 9);

// ----------------------------------------------------- encrypted data

struct DataOptions {
    std::optional<Bytes> prefix;            // the whole random prefix, block size + 2 octets
    bool wrongRepeat = false;               // the 2 repeat octets differ from the octets they repeat
    bool mdc = true;                        // tag 18: append the modification detection code
    bool tamperMdc = false;                 // tag 18: flip one bit of the MDC hash
    std::optional<std::size_t> truncateTo;  // keep only this many encrypted octets
    int version = 1;                        // tag 18 version octet
    PacketFormat format;
};

// Tag 18 (integrity = true; CFB with a zero IV, RFC 4880 §5.13) or tag 9
// (OpenPGP CFB with resynchronisation, §13.9). Algorithm 0 keeps the
// plaintext as it is; IDs without a cipher here give random octets.
Bytes encryptedDataPacket(bool integrity, int symAlgo, const Bytes& sessionKey, const Bytes& plaintext,
                          const DataOptions& options = {});

struct EncryptOptions {
    int symAlgo = 9;                     // AES-256
    bool integrity = true;               // tag 18, else tag 9
    std::optional<std::uint64_t> keyId;  // default: the key's own ID
    int checksumDelta = 0;
    Pkcs1Options pkcs1;
    DataOptions data;
    ArmorOptions armor;
};

// One session-key packet for `key` and the encrypted data of `innerPackets`.
// Several entries sharing one session key are put together by hand:
//   Bytes sk = randomSessionKey(9);
//   joinBytes({pkeskPacket(a, a.keyId(), sessionBlock(9, sk)), skeskPacket(),
//              pkeskPacket(b, 0, sessionBlock(9, sk)),
//              encryptedDataPacket(true, 9, sk, inner)})
Bytes encryptToKeyBinary(const BuilderKey& key, const Bytes& innerPackets, const EncryptOptions& options = {});
// The same, ASCII-armored: ready for the payload part of a message.
std::string encryptToKey(const BuilderKey& key, const Bytes& innerPackets, const EncryptOptions& options = {});

// --------------------------------------------------------- inner packets

Bytes literalPacket(const Bytes& body, char format = 'b', const std::string& fileName = "", std::uint32_t date = 0,
                    const PacketFormat& packetFormat = {});
Bytes literalPacket(const std::string& body, char format = 'b');

// Compressed streams: 0 none, 1 raw deflate, 2 zlib, 3 bzip2.
Bytes compress(int algorithm, const Bytes& data);
// Compressed data packet (tag 8) holding `inner` compressed with algorithm 0 to 3.
Bytes compressedPacket(int algorithm, const Bytes& inner, const PacketFormat& format = {});
// Compressed data packet with any algorithm octet and the body given as is.
Bytes compressedPacketRaw(int algorithm, const Bytes& body, const PacketFormat& format = {});
// `levels` compressed packets inside each other around `innermost`; every
// level but the outermost starts with `beforeInner` (say a one-pass signature
// packet), since compressed data cannot be the first object inside another.
Bytes nestedCompressed(int levels, const Bytes& innermost, int algorithm = 1, const Bytes& beforeInner = {});

Bytes onePassSignaturePacket(int sigType, int hashAlgo, int pkAlgo, std::uint64_t keyId, bool last = true,
                             int version = 3);

// A signature packet that need not verify.
struct SignatureSpec {
    int version = 4;  // 3 gives the v3 layout; anything else the v4 layout with this octet
    int sigType = 0x00;
    int pkAlgo = 1;
    int hashAlgo = 8;
    std::uint64_t keyId = 0x0102030405060708ULL;
    std::uint32_t created = 1577836800;
    std::size_t valueLength = 256;  // octets of each signature MPI (Ed25519, Ed448: fixed 64, 114 octets)
};
Bytes signaturePacket(const SignatureSpec& spec = {});
// A real v4 binary-document signature (type 0x00) by an RSA key over `data`.
Bytes signDocument(const BuilderKey& rsa, int hashAlgo, const Bytes& data);

Bytes markerPacket();

}  // namespace mailunwrap::test
