// nettle's NIST curves P-256, P-384 and P-521, as ECDH and the on-curve
// check of key points share them. For the code of this folder.
#pragma once

#include <gmp.h>
#include <nettle/ecc-curve.h>
#include <nettle/ecc.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace mailunwrap::crypto_detail {

// The NIST curve named by a dotted OID, nullptr for any other.
const ecc_curve* nistCurveByOid(std::string_view dottedOid);

// The octets of a field element of the curve (32, 48, 66).
std::size_t fieldSize(const ecc_curve* curve);

// A GMP number for the span of a call. Its limbs come from GMP's
// allocation, which is secret memory: they are wiped when it goes.
struct Number {
    Number() { mpz_init(value); }
    ~Number() { mpz_clear(value); }
    Number(const Number&) = delete;
    Number& operator=(const Number&) = delete;
    mpz_t value;
};

// A point of a NIST curve. Its limbs come from GMP's allocation, which is
// secret memory: they are wiped when it goes.
class NistPoint {
public:
    explicit NistPoint(const ecc_curve* curve) { ecc_point_init(&point_, curve); }
    ~NistPoint() { ecc_point_clear(&point_); }
    NistPoint(const NistPoint&) = delete;
    NistPoint& operator=(const NistPoint&) = delete;

    // Sets the point from 0x04 || x || y, each coordinate field-size octets;
    // false, leaving it unset, for octets of another form or length, for a
    // coordinate not below the field's prime, or for a point off the curve.
    bool set(std::span<const std::uint8_t> encoded);
    ecc_point* get() { return &point_; }

private:
    ecc_point point_;
};

}  // namespace mailunwrap::crypto_detail
