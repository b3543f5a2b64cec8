#include "crypto/aead.h"

#include <gcrypt.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <memory>
#include <random>
#include <stdexcept>

#include "crypto/algorithms.h"
#include "crypto/hkdf.h"
#include "crypto/lazy_library.h"
#include "support/failure_report.h"
#include "support/reference_crypto.h"

namespace mailunwrap {
namespace {

using test::Bytes;
using test::failureReport;
using test::fromHex;

constexpr std::size_t kTag = AeadCipher::kTagSize;

struct Vector {
    const char* source;
    int mode, sym;
    const char *key, *nonce, *aad, *plain, *sealed;  // sealed: ciphertext || tag
};

const std::string kGcmPlain =
    "d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a721c3c0c95956809532fcf0e2449a6b525b16aedf5aa0de6"
    "57ba637b391aafd255";
const std::string kGcmPlain60 = kGcmPlain.substr(0, 120);
const char* const kGcmKey = "feffe9928665731c6d6a8f9467308308";
const char* const kGcmIv = "cafebabefacedbaddecaf888";
const char* const kGcmAad = "feedfacedeadbeeffeedfacedeadbeefabaddad2";
const char* const kOcbKey = "000102030405060708090a0b0c0d0e0f";
const char* const k8 = "0001020304050607";
const char* const k16 = "000102030405060708090a0b0c0d0e0f";
const char* const k24 = "000102030405060708090a0b0c0d0e0f1011121314151617";
const char* const k32 = "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f";
const char* const k40 = "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f2021222324252627";

// The EAX paper's AES-128 vectors (Bellare, Rogaway, Wagner), RFC 7253
// Appendix A (OCB, 96-bit nonces), the GCM specification's test cases for
// each AES key size (McGrew, Viega), and RFC 9580 A.9 to A.11 (the AEAD of
// v6 SKESK packets, in OpenPGP's nonce sizes).
const Vector kVectors[] = {
    {"EAX 1", 1, 7, "233952dee4d5ed5f9b9c6d6ff80ff478", "62ec67f9c3a4a407fcb2a8c49031a8b3", "6bfb914fd07eae6b", "",
     "e037830e8389f27b025a2d6527e79d01"},
    {"EAX 2", 1, 7, "91945d3f4dcbee0bf45ef52255f095a4", "becaf043b0a23d843194ba972c66debd", "fa3bfd4806eb53fa", "f7fb",
     "19dd5c4c9331049d0bdab0277408f67967e5"},
    {"EAX 3", 1, 7, "01f74ad64077f2e704c0f60ada3dd523", "70c3db4f0d26368400a10ed05d2bff5e", "234a3463c1264ac6",
     "1a47cb4933", "d851d5bae03a59f238a23e39199dc9266626c40f80"},
    {"EAX 4", 1, 7, "d07cf6cbb7f313bdde66b727afd3c5e8", "8408dfff3c1a2b1292dc199e46b7d617", "33cce2eabff5a79d",
     "481c9e39b1", "632a9d131ad4c168a4225d8e1ff755939974a7bede"},
    {"EAX 5", 1, 7, "35b6d0580005bbc12b0587124557d2c2", "fdb6b06676eedc5c61d74276e1f8e816", "aeb96eaebe2970e9",
     "40d0c07da5e4", "071dfe16c675cb0677e536f73afe6a14b74ee49844dd"},
    {"EAX 6", 1, 7, "bd8e6e11475e60b268784c38c62feb22", "6eac5c93072d8e8513f750935e46da1b", "d4482d1ca78dce0f",
     "4de3b35c3fc039245bd1fb7d", "835bb4f15d743e350e728414abb8644fd6ccb86947c5e10590210a4f"},
    {"EAX 7", 1, 7, "7c77d6e813bed5ac98baa417477a2e7d", "1a8c98dcd73d38393b2bf1569deefc19", "65d2017990d62528",
     "8b0a79306c9ce7ed99dae4f87f8dd61636", "02083e3979da014812f59f11d52630da30137327d10649b0aa6e1c181db617d7f2"},
    {"EAX 8", 1, 7, "5fff20cafab119ca2fc73549e20f5b0d", "dde59b97d722156d4d9aff2bc7559826", "54b9f04e6a09189a",
     "1bda122bce8a8dbaf1877d962b8592dd2d56", "2ec47b2c4954a489afc7ba4897edcdae8cc33b60450599bd02c96382902aef7f832a"},
    {"EAX 9", 1, 7, "a4a4782bcffd3ec5e7ef6d8c34a56123", "b781fcf2f75fa5a8de97a9ca48e522ec", "899a175897561d7e",
     "6cf36720872b8513f6eab1a8a44438d5ef11", "0de18fd0fdd91e7af19f1d8ee8733938b1e8e7f6d2231618102fdb7fe55ff1991700"},
    {"EAX 10", 1, 7, "8395fcf1e95bebd697bd010bc766aac3", "22e7add93cfc6393c57ec0b3c17d6b44", "126735fcc320d25a",
     "ca40d7446e545ffaed3bd12a740a659ffbbb3ceab7",
     "cb8920f87a6c75cff39627b56e3ed197c552d295a7cfc46afc253b4652b1af3795b124ab6e"},
    {"OCB 0", 2, 7, kOcbKey, "bbaa99887766554433221100", "", "", "785407bfffc8ad9edcc5520ac9111ee6"},
    {"OCB 1", 2, 7, kOcbKey, "bbaa99887766554433221101", k8, k8, "6820b3657b6f615a5725bda0d3b4eb3a257c9af1f8f03009"},
    {"OCB 2", 2, 7, kOcbKey, "bbaa99887766554433221102", k8, "", "81017f8203f081277152fade694a0a00"},
    {"OCB 3", 2, 7, kOcbKey, "bbaa99887766554433221103", "", k8, "45dd69f8f5aae72414054cd1f35d82760b2cd00d2f99bfa9"},
    {"OCB 4", 2, 7, kOcbKey, "bbaa99887766554433221104", k16, k16,
     "571d535b60b277188be5147170a9a22c3ad7a4ff3835b8c5701c1ccec8fc3358"},
    {"OCB 5", 2, 7, kOcbKey, "bbaa99887766554433221105", k16, "", "8cf761b6902ef764462ad86498ca6b97"},
    {"OCB 6", 2, 7, kOcbKey, "bbaa99887766554433221106", "", k16,
     "5ce88ec2e0692706a915c00aeb8b2396f40e1c743f52436bdf06d8fa1eca343d"},
    {"OCB 7", 2, 7, kOcbKey, "bbaa99887766554433221107", k24, k24,
     "1ca2207308c87c010756104d8840ce1952f09673a448a122c92c62241051f57356d7f3c90bb0e07f"},
    {"OCB 8", 2, 7, kOcbKey, "bbaa99887766554433221108", k24, "", "6dc225a071fc1b9f7c69f93b0f1e10de"},
    {"OCB 9", 2, 7, kOcbKey, "bbaa99887766554433221109", "", k24,
     "221bd0de7fa6fe993eccd769460a0af2d6cded0c395b1c3ce725f32494b9f914d85c0b1eb38357ff"},
    {"OCB 10", 2, 7, kOcbKey, "bbaa9988776655443322110a", k32, k32,
     "bd6f6c496201c69296c11efd138a467abd3c707924b964deaffc40319af5a48540fbba186c5553c68ad9f592a79a4240"},
    {"OCB 11", 2, 7, kOcbKey, "bbaa9988776655443322110b", k32, "", "fe80690bee8a485d11f32965bc9d2a32"},
    {"OCB 12", 2, 7, kOcbKey, "bbaa9988776655443322110c", "", k32,
     "2942bfc773bda23cabc6acfd9bfd5835bd300f0973792ef46040c53f1432bcdfb5e1dde3bc18a5f840b52e653444d5df"},
    {"OCB 13", 2, 7, kOcbKey, "bbaa9988776655443322110d", k40, k40,
     "d5ca91748410c1751ff8a2f618255b68a0a12e093ff454606e59f9c1d0ddc54b65e8628e568bad7aed07ba06a4a69483a7035490c5769e"
     "60"},
    {"OCB 14", 2, 7, kOcbKey, "bbaa9988776655443322110e", k40, "", "c5cd9d1850c141e358649994ee701b68"},
    {"OCB 15", 2, 7, kOcbKey, "bbaa9988776655443322110f", "", k40,
     "4412923493c57d5de0d700f753cce0d1d2d95060122e9f15a5ddbfc5787e50b5cc55ee507bcb084e479ad363ac366b95a98ca5f3000b14"
     "79"},
    {"GCM 1", 3, 7, "00000000000000000000000000000000", "000000000000000000000000", "", "",
     "58e2fccefa7e3061367f1d57a4e7455a"},
    {"GCM 2", 3, 7, "00000000000000000000000000000000", "000000000000000000000000", "",
     "00000000000000000000000000000000", "0388dace60b6a392f328c2b971b2fe78ab6e47d42cec13bdf53a67b21257bddf"},
    {"GCM 3", 3, 7, kGcmKey, kGcmIv, "", kGcmPlain.c_str(),
     "42831ec2217774244b7221b784d0d49ce3aa212f2c02a4e035c17e2329aca12e21d514b25466931c7d8f6a5aac84aa051ba30b396a0aac97"
     "3d58e091473f59854d5c2af327cd64a62cf35abd2ba6fab4"},
    {"GCM 4", 3, 7, kGcmKey, kGcmIv, kGcmAad, kGcmPlain60.c_str(),
     "42831ec2217774244b7221b784d0d49ce3aa212f2c02a4e035c17e2329aca12e21d514b25466931c7d8f6a5aac84aa051ba30b396a0aac97"
     "3d58e0915bc94fbc3221a5db94fae95ae7121a47"},
    {"GCM 10", 3, 8, "feffe9928665731c6d6a8f9467308308feffe9928665731c", kGcmIv, kGcmAad, kGcmPlain60.c_str(),
     "3980ca0b3c00e841eb06fac4872a2757859e1ceaa6efd984628593b40ca1e19c7d773d00c144c525ac619d18c84a3f4718e2448b2fe324d9"
     "ccda27102519498e80f1478f37ba55bd6d27618c"},
    {"GCM 13", 3, 9, "0000000000000000000000000000000000000000000000000000000000000000", "000000000000000000000000", "",
     "", "530f8afbc74536b9a963b4f1c4cb738b"},
    {"GCM 14", 3, 9, "0000000000000000000000000000000000000000000000000000000000000000", "000000000000000000000000", "",
     "00000000000000000000000000000000", "cea7403d4d606b6e074ec5d3baf39d18d0d1c8a799996bf0265b98b5d48ab919"},
    {"GCM 15", 3, 9, "feffe9928665731c6d6a8f9467308308feffe9928665731c6d6a8f9467308308", kGcmIv, "", kGcmPlain.c_str(),
     "522dc1f099567d07f47f37a32a84427d643a8cdcbfe5c0c97598a2bd2555d1aa8cb08e48590dbb3da7b08b1056828838c5f61e6393ba7a0a"
     "bcc9f662898015adb094dac5d93471bdec1a502270e3cc6c"},
    {"GCM 16", 3, 9, "feffe9928665731c6d6a8f9467308308feffe9928665731c6d6a8f9467308308", kGcmIv, kGcmAad,
     kGcmPlain60.c_str(),
     "522dc1f099567d07f47f37a32a84427d643a8cdcbfe5c0c97598a2bd2555d1aa8cb08e48590dbb3da7b08b1056828838c5f61e6393ba7a0a"
     "bcc9f66276fc6ece0f4e1768cddf8853bb2d551b"},
    {"RFC 9580 A.9 (EAX)", 1, 7, "2fce331f39dd955cc41e95d870c72139", "69224f919993b3506fa3b59a6a73cff8", "c3060701",
     "3881bafe985412459b86c36f98cb9a5e", "c5efc5f41c57fb54e1c226815d7828f5f92c454eb65ebe00ab5986c68e6e7c55"},
    {"RFC 9580 A.10 (OCB)", 2, 7, "38a9b345b5680bb61bb65d73eec7ecd9", "cfcc5c11664edb9db42590d7dc46b0", "c3060702",
     "28e79ab82397d3c63de24ac217d7b791", "7241b612c3812cfffbea00f2347b25641123f887ae60d4fd614e0837d819d36c"},
    {"RFC 9580 A.11 (GCM)", 3, 7, "7a6f9ab7f99f7ef8dbef841c650800f5", "b42e7c483ef4884457cb3726", "c3060703",
     "1936fc8568980274bb900d8319360c77", "b9b3db9ff776e5f4d9a40952e2447298851abfff7526df2dd554417579a7799f"},
};

// Decrypts `sealed` (ciphertext || tag) in place: the plaintext as hex, or
// "refused" when the tag does not verify.
std::string open(AeadCipher& cipher, const Bytes& nonce, const Bytes& aad, Bytes sealed) {
    const std::size_t n = sealed.size() - kTag;
    if (!cipher.decrypt(nonce, aad, sealed.data(), n, sealed.data() + n)) return "refused";
    return test::toHex(sealed.data(), n);
}

std::unique_ptr<AeadCipher> cipherFor(int mode, int sym, const Bytes& key) {
    auto c = AeadCipher::create(mode, sym, key);
    if (!c) throw std::runtime_error("no cipher");
    return c;
}

// Each vector decrypts where it lies; with any one bit of the tag, the
// ciphertext, the associated data or the nonce changed, it is refused. One
// keyed cipher serves message after message.
TEST(Aead, KnownAnswersAndFlippedBits) {
    for (const Vector& v : kVectors) {
        SCOPED_TRACE(v.source);
        const auto cipher = cipherFor(v.mode, v.sym, fromHex(v.key));
        const Bytes nonce = fromHex(v.nonce);
        const Bytes aad = fromHex(v.aad);
        const Bytes sealed = fromHex(v.sealed);
        EXPECT_EQ(open(*cipher, nonce, aad, sealed), v.plain);
        for (std::size_t bit : {0u, 7u}) {
            const auto flip = [bit](Bytes b, std::size_t at) {
                b[at] ^= static_cast<std::uint8_t>(1u << bit);
                return b;
            };
            EXPECT_EQ(open(*cipher, nonce, aad, flip(sealed, sealed.size() - 1)), "refused");
            EXPECT_EQ(open(*cipher, nonce, aad, flip(sealed, sealed.size() - kTag)), "refused");
            if (sealed.size() > kTag) {
                EXPECT_EQ(open(*cipher, nonce, aad, flip(sealed, 0)), "refused");
            }
            if (!aad.empty()) {
                EXPECT_EQ(open(*cipher, nonce, flip(aad, aad.size() - 1), sealed), "refused");
            }
            EXPECT_EQ(open(*cipher, flip(nonce, nonce.size() - 1), aad, sealed), "refused");
        }
        EXPECT_EQ(open(*cipher, nonce, aad, sealed), v.plain);
    }
}

// RFC 9580 A.9 to A.11: SEIPD v2 packets made with each mode. HKDF-SHA256
// of the session key, the salt and the packet's header gives the message
// key and the IV; each nonce is the IV and the chunk index; the final tag
// authenticates the total length.
TEST(Aead, Rfc9580SeipdV2Samples) {
    const struct {
        int mode;
        const char *sessionKey, *body, *derived, *plain;
    } samples[] = {
        {aeadalgo::kEax, "3881bafe985412459b86c36f98cb9a5e",
         "0701069ff90e3b321964f3a42913c8dcc6619325015227efb7eaeaa49f04c2e674175d4a3d226ed6afcb9ca9ac122c1470e11c63d4c0ab"
         "241c6a938ad48bf99a5a99b90bba8325de61047540258ab7959a95ad051dda96eb15431dfef5f5e2255ca78261546e339a",
         "b50422ac1c26be9ddd831d5bbb36b64f78b833f2e94a60c0",
         "cb1362000000000048656c6c6f2c20776f726c6421d50eae5bf0cd6705500355816cb0c8ff"},
        {aeadalgo::kOcb, "28e79ab82397d3c63de24ac217d7b791",
         "07020620a661f731fc9a3032b5623326027e3a5d8db5748ebeff0b0c5910d09ecdd641ff9fd38562758035bc49754ce1bf3fffa7dad0a3"
         "b8104f5133cf42a4100a83eef4ca1b4801a8846bf42bcda7c8ce9d65e212f301cbcd98fdcade694a877ad4247323f6e857",
         "71662a11ee5b4e08144e6de883a00999ebde12bb570dcf",
         "cb1362000000000048656c6c6f2c20776f726c6421d50eae6aa1649b56aa835b2613902bd2"},
        {aeadalgo::kGcm, "1936fc8568980274bb900d8319360c77",
         "070306fcb94490bcb98bbdc9d106c6090266940f72e89edc21b5596b1576b101ed0f9ffc6fc6d65bbfd24dcd0790966e6d1e85a3005378"
         "4cb1d8b6a0699ef12155a7b2ad6258531b57651fd7777912fa95e35d9b40216f69a4c248db28ff4331f1632907399e6ff9",
         "ea1438803cb8a47740ce9b54c338778d4d2bdc2b",
         "cb1362000000000048656c6c6f2c20776f726c6421d50e1ce2269a9eddef81032172b7ed7c"},
    };
    for (const auto& s : samples) {
        SCOPED_TRACE(s.mode);
        Bytes body = fromHex(s.body);
        const Bytes header = {0xd2, 0x02, body[0], body[1], body[2]};
        const std::span<const std::uint8_t> salt(body.data() + 3, 32);
        ASSERT_EQ(body[1], s.mode);
        const std::size_t keySize = symmetricKeySize(body[0]);
        const std::size_t ivSize = std::string(s.derived).size() / 2 - keySize;
        const SecureBytes derived = hkdf(hashalgo::kSha256, fromHex(s.sessionKey), salt, header, keySize + ivSize);
        EXPECT_EQ(test::toHex(derived.data(), derived.size()), s.derived);

        const auto cipher = AeadCipher::create(s.mode, body[0], std::span(derived.data(), keySize));
        ASSERT_EQ(cipher->nonceSize(), ivSize + 8);
        Bytes nonce(derived.begin() + static_cast<std::ptrdiff_t>(keySize), derived.end());
        nonce.resize(cipher->nonceSize(), 0);
        std::uint8_t* chunk = body.data() + 35;
        const std::size_t n = body.size() - 35 - 2 * kTag;
        EXPECT_TRUE(cipher->decrypt(nonce, header, chunk, n, chunk + n));
        EXPECT_EQ(test::toHex(chunk, n), s.plain);
        nonce.back() = 1;
        Bytes finalAad = header;
        finalAad.resize(header.size() + 8, 0);
        finalAad.back() = static_cast<std::uint8_t>(n);
        EXPECT_TRUE(cipher->decrypt(nonce, finalAad, nullptr, 0, body.data() + body.size() - kTag));
        finalAad.back() ^= 1;
        EXPECT_FALSE(cipher->decrypt(nonce, finalAad, nullptr, 0, body.data() + body.size() - kTag));
    }
}

// What another library sealed: EAX and GCM by libgcrypt, OCB by OpenSSL
// (production's OCB is libgcrypt's), each AES key size chosen by the
// algorithm ID, lengths around the block size and over many blocks.
Bytes sealedByGcrypt(int mode, const Bytes& key, const Bytes& nonce, const Bytes& aad, const Bytes& plain) {
    gcry_cipher_hd_t h = nullptr;
    const int algo = key.size() == 16 ? GCRY_CIPHER_AES128 : key.size() == 24 ? GCRY_CIPHER_AES192 : GCRY_CIPHER_AES256;
    Bytes out = plain;
    out.resize(plain.size() + kTag);
    if (gcry_check_version(nullptr) == nullptr ||
        gcry_cipher_open(&h, algo, mode == aeadalgo::kEax ? GCRY_CIPHER_MODE_EAX : GCRY_CIPHER_MODE_GCM, 0) != 0 ||
        gcry_cipher_setkey(h, key.data(), key.size()) != 0 || gcry_cipher_setiv(h, nonce.data(), nonce.size()) != 0 ||
        (!aad.empty() && gcry_cipher_authenticate(h, aad.data(), aad.size()) != 0) || gcry_cipher_final(h) != 0 ||
        gcry_cipher_encrypt(h, out.data(), plain.size(), nullptr, 0) != 0 ||
        gcry_cipher_gettag(h, out.data() + plain.size(), kTag) != 0) {
        throw std::runtime_error("libgcrypt");
    }
    gcry_cipher_close(h);
    return out;
}

Bytes sealedByOpenSsl(const Bytes& key, const Bytes& nonce, const Bytes& aad, const Bytes& plain) {
    const EVP_CIPHER* ocb = key.size() == 16   ? EVP_aes_128_ocb()
                            : key.size() == 24 ? EVP_aes_192_ocb()
                                               : EVP_aes_256_ocb();
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> c(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    Bytes out(plain.size() + kTag);
    int n = 0;
    int last = 0;
    if (EVP_EncryptInit_ex(c.get(), ocb, nullptr, nullptr, nullptr) != 1 ||
        EVP_CIPHER_CTX_ctrl(c.get(), EVP_CTRL_AEAD_SET_IVLEN, static_cast<int>(nonce.size()), nullptr) != 1 ||
        EVP_EncryptInit_ex(c.get(), nullptr, nullptr, key.data(), nonce.data()) != 1 ||
        EVP_EncryptUpdate(c.get(), nullptr, &n, aad.data(), static_cast<int>(aad.size())) != 1 ||
        EVP_EncryptUpdate(c.get(), out.data(), &n, plain.data(), static_cast<int>(plain.size())) != 1 ||
        EVP_EncryptFinal_ex(c.get(), out.data() + n, &last) != 1 ||
        EVP_CIPHER_CTX_ctrl(c.get(), EVP_CTRL_AEAD_GET_TAG, static_cast<int>(kTag), out.data() + plain.size()) != 1) {
        throw std::runtime_error("OpenSSL");
    }
    return out;
}

TEST(Aead, EveryKeySizeAgreesWithAnotherLibrary) {
    std::mt19937 random(7);
    const auto randomBytes = [&random](std::size_t n) {
        Bytes b(n);
        for (auto& x : b) x = static_cast<std::uint8_t>(random());
        return b;
    };
    for (int mode : {aeadalgo::kEax, aeadalgo::kOcb, aeadalgo::kGcm}) {
        for (int sym : {symalgo::kAes128, symalgo::kAes192, symalgo::kAes256}) {
            const Bytes key = randomBytes(symmetricKeySize(sym));
            const auto cipher = cipherFor(mode, sym, key);
            for (std::size_t length : {0u, 1u, 15u, 16u, 17u, 1000u, 65536u + 5}) {
                SCOPED_TRACE(std::to_string(mode) + " " + std::to_string(sym) + " " + std::to_string(length));
                const Bytes nonce = randomBytes(cipher->nonceSize());
                const Bytes aad = randomBytes(length % 23);
                const Bytes plain = randomBytes(length);
                const Bytes sealed = mode == aeadalgo::kOcb ? sealedByOpenSsl(key, nonce, aad, plain)
                                                            : sealedByGcrypt(mode, key, nonce, aad, plain);
                EXPECT_EQ(open(*cipher, nonce, aad, sealed), test::toHex(plain.data(), plain.size()));
            }
        }
    }
}

// Other modes and ciphers are nothing; a key of another length than the
// algorithm's, or a nonce of another length than the mode's, is a report.
TEST(Aead, RefusedModesKeysAndNonces) {
    const Bytes key16(16, 1);
    for (const auto& [mode, sym] : {std::pair{0, 7}, {4, 7}, {100, 9}, {1, 2}, {2, 3}, {3, 10}, {2, 0}}) {
        EXPECT_EQ(AeadCipher::create(mode, sym, key16), nullptr) << mode << " " << sym;
    }
    const struct {
        int mode, sym;
        std::size_t keySize;
        const char* report;
    } keys[] = {
        {aeadalgo::kEax, symalgo::kAes256, 16, "mailunwrap::RuntimeFailure: AES-256 cannot accept a key of length 16"},
        {aeadalgo::kOcb, symalgo::kAes128, 32, "mailunwrap::RuntimeFailure: AES-128 cannot accept a key of length 32"},
        {aeadalgo::kGcm, symalgo::kAes192, 0, "mailunwrap::RuntimeFailure: AES-192 cannot accept a key of length 0"},
    };
    for (const auto& k : keys) {
        EXPECT_EQ(failureReport([&] { AeadCipher::create(k.mode, k.sym, Bytes(k.keySize, 1)); }), k.report);
    }
    const struct {
        int mode;
        std::size_t nonceSize;
        const char* report;
    } nonces[] = {
        {aeadalgo::kEax, 15, "mailunwrap::ArgumentFailure: EAX needs a nonce of 16 octets"},
        {aeadalgo::kOcb, 16, "mailunwrap::ArgumentFailure: OCB needs a nonce of 1 to 15 octets"},
        {aeadalgo::kOcb, 0, "mailunwrap::ArgumentFailure: OCB needs a nonce of 1 to 15 octets"},
        {aeadalgo::kGcm, 16, "mailunwrap::ArgumentFailure: GCM needs a nonce of 12 octets"},
    };
    const std::uint8_t tag[kTag] = {};
    for (const auto& n : nonces) {
        const auto cipher = cipherFor(n.mode, symalgo::kAes128, key16);
        EXPECT_EQ(failureReport([&] { cipher->decrypt(Bytes(n.nonceSize, 0), {}, nullptr, 0, tag); }), n.report);
    }
}

// OCB comes from libgcrypt, loaded on first use: without it OCB is a report
// naming it, and EAX and GCM, from nettle, go on.
TEST(Aead, OcbWithoutItsLibraryIsAReport) {
    crypto_detail::LibraryNameForTesting missing(crypto_detail::kLibgcrypt, "libmailunwrap-missing.so.20");
    EXPECT_EQ(failureReport([] { AeadCipher::create(aeadalgo::kOcb, symalgo::kAes128, Bytes(16, 1)); }),
              "mailunwrap::RuntimeFailure: OCB needs libmailunwrap-missing.so.20, which cannot be loaded: "
              "libmailunwrap-missing.so.20: cannot open shared object file: No such file or directory");
    for (const Vector& v : kVectors) {
        if (v.mode == aeadalgo::kOcb) continue;
        EXPECT_EQ(open(*cipherFor(v.mode, v.sym, fromHex(v.key)), fromHex(v.nonce), fromHex(v.aad), fromHex(v.sealed)),
                  v.plain)
            << v.source;
    }
}

}  // namespace
}  // namespace mailunwrap
