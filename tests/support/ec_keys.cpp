/*
 * Makes a fresh EC key pair on a named curve with libcrypto: the short name becomes a NID and
 * group, a secret is drawn below the group order, and the public point is that secret times the
 * generator. The point is encoded twice, uncompressed and compressed, through the local helper.
 * Each encoding and the secret's big-endian octets are turned into BigInt with numberOf. Every
 * OpenSSL object sits in a unique_ptr, so each throw path frees them.
 */
#include "support/ec_keys.h"

#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/objects.h>

#include <memory>
#include <stdexcept>
#include <vector>

namespace mailunwrap::test {

namespace {

BigInt encoded(const EC_GROUP* group, const EC_POINT* point, point_conversion_form_t form, BN_CTX* ctx) {
    // With a null buffer point2oct only returns the needed length. The second call writes it, and
    // a zero length or a short write throws.
    const std::size_t size = EC_POINT_point2oct(group, point, form, nullptr, 0, ctx);
    std::vector<std::uint8_t> out(size);
    if (size == 0 || EC_POINT_point2oct(group, point, form, out.data(), size, ctx) != size)
        throw std::runtime_error("EC point encoding");
    return numberOf(out);
}

}  // namespace

EcTestKey ecTestKey(const std::string& curve) {
    // An unknown short name gives a NID for which no group is built, so the check below throws
    // with the curve's name.
    const int nid = OBJ_sn2nid(curve.c_str());
    std::unique_ptr<EC_GROUP, decltype(&EC_GROUP_free)> group(EC_GROUP_new_by_curve_name(nid), EC_GROUP_free);
    std::unique_ptr<BN_CTX, decltype(&BN_CTX_free)> ctx(BN_CTX_new(), BN_CTX_free);
    std::unique_ptr<BIGNUM, decltype(&BN_free)> secret(BN_new(), BN_free);
    // The secret is drawn in the range [0, order) of the group.
    if (!group || !ctx || !secret || BN_rand_range(secret.get(), EC_GROUP_get0_order(group.get())) != 1)
        throw std::runtime_error("no EC group " + curve);
    std::unique_ptr<EC_POINT, decltype(&EC_POINT_free)> point(EC_POINT_new(group.get()), EC_POINT_free);
    if (!point || EC_POINT_mul(group.get(), point.get(), secret.get(), nullptr, nullptr, ctx.get()) != 1)
        throw std::runtime_error("EC point");
    EcTestKey k;
    char oid[80];
    // A last argument of 1 asks for the numeric dotted form, never the object's name.
    OBJ_obj2txt(oid, sizeof oid, OBJ_nid2obj(nid), 1);
    k.oid = oid;
    k.point = encoded(group.get(), point.get(), POINT_CONVERSION_UNCOMPRESSED, ctx.get());
    k.compressed = encoded(group.get(), point.get(), POINT_CONVERSION_COMPRESSED, ctx.get());
    // BN_num_bytes gives the minimal length, so leading zero octets of the secret are not written.
    std::vector<std::uint8_t> s(static_cast<std::size_t>(BN_num_bytes(secret.get())));
    BN_bn2bin(secret.get(), s.data());
    k.secret = numberOf(s);
    return k;
}

}  // namespace mailunwrap::test
