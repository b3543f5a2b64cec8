#include "openpgp/named_curves.h"

namespace mailunwrap {

namespace {

// X9.62 (ANSI X9.62-2005, 1.2.840.10045.3), SEC 2 (1.3.132.0) and RFC 5639
// (1.3.36.3.3.2.8.1.1). The SEC 2 curves secp192r1 and secp256r1 share
// their OIDs with X9.62 prime192v1 and prime256v1.
constexpr NamedCurve kCurves[] = {
    // X9.62 prime curves
    {"1.2.840.10045.3.1.1", "prime192v1", true, 192},
    {"1.2.840.10045.3.1.2", "prime192v2", true, 192},
    {"1.2.840.10045.3.1.3", "prime192v3", true, 192},
    {"1.2.840.10045.3.1.4", "prime239v1", true, 239},
    {"1.2.840.10045.3.1.5", "prime239v2", true, 239},
    {"1.2.840.10045.3.1.6", "prime239v3", true, 239},
    {"1.2.840.10045.3.1.7", "prime256v1", true, 256},
    // X9.62 binary curves
    {"1.2.840.10045.3.0.1", "c2pnb163v1", false, 163},
    {"1.2.840.10045.3.0.2", "c2pnb163v2", false, 163},
    {"1.2.840.10045.3.0.3", "c2pnb163v3", false, 163},
    {"1.2.840.10045.3.0.4", "c2pnb176w1", false, 176},
    {"1.2.840.10045.3.0.5", "c2tnb191v1", false, 191},
    {"1.2.840.10045.3.0.6", "c2tnb191v2", false, 191},
    {"1.2.840.10045.3.0.7", "c2tnb191v3", false, 191},
    {"1.2.840.10045.3.0.10", "c2pnb208w1", false, 208},
    {"1.2.840.10045.3.0.11", "c2tnb239v1", false, 239},
    {"1.2.840.10045.3.0.12", "c2tnb239v2", false, 239},
    {"1.2.840.10045.3.0.13", "c2tnb239v3", false, 239},
    {"1.2.840.10045.3.0.16", "c2pnb272w1", false, 272},
    {"1.2.840.10045.3.0.17", "c2pnb304w1", false, 304},
    {"1.2.840.10045.3.0.18", "c2tnb359v1", false, 359},
    {"1.2.840.10045.3.0.19", "c2pnb368w1", false, 368},
    {"1.2.840.10045.3.0.20", "c2tnb431r1", false, 431},
    // SEC 2 prime curves
    {"1.3.132.0.6", "secp112r1", true, 112},
    {"1.3.132.0.7", "secp112r2", true, 112},
    {"1.3.132.0.28", "secp128r1", true, 128},
    {"1.3.132.0.29", "secp128r2", true, 128},
    {"1.3.132.0.9", "secp160k1", true, 160},
    {"1.3.132.0.8", "secp160r1", true, 160},
    {"1.3.132.0.30", "secp160r2", true, 160},
    {"1.3.132.0.31", "secp192k1", true, 192},
    {"1.3.132.0.32", "secp224k1", true, 224},
    {"1.3.132.0.33", "secp224r1", true, 224},
    {"1.3.132.0.10", "secp256k1", true, 256},
    {"1.3.132.0.34", "secp384r1", true, 384},
    {"1.3.132.0.35", "secp521r1", true, 521},
    // SEC 2 binary curves
    {"1.3.132.0.4", "sect113r1", false, 113},
    {"1.3.132.0.5", "sect113r2", false, 113},
    {"1.3.132.0.22", "sect131r1", false, 131},
    {"1.3.132.0.23", "sect131r2", false, 131},
    {"1.3.132.0.1", "sect163k1", false, 163},
    {"1.3.132.0.2", "sect163r1", false, 163},
    {"1.3.132.0.15", "sect163r2", false, 163},
    {"1.3.132.0.24", "sect193r1", false, 193},
    {"1.3.132.0.25", "sect193r2", false, 193},
    {"1.3.132.0.26", "sect233k1", false, 233},
    {"1.3.132.0.27", "sect233r1", false, 233},
    {"1.3.132.0.3", "sect239k1", false, 239},
    {"1.3.132.0.16", "sect283k1", false, 283},
    {"1.3.132.0.17", "sect283r1", false, 283},
    {"1.3.132.0.36", "sect409k1", false, 409},
    {"1.3.132.0.37", "sect409r1", false, 409},
    {"1.3.132.0.38", "sect571k1", false, 571},
    {"1.3.132.0.39", "sect571r1", false, 571},
    // TeleTrusT brainpool curves (RFC 5639)
    {"1.3.36.3.3.2.8.1.1.1", "brainpoolP160r1", true, 160},
    {"1.3.36.3.3.2.8.1.1.2", "brainpoolP160t1", true, 160},
    {"1.3.36.3.3.2.8.1.1.3", "brainpoolP192r1", true, 192},
    {"1.3.36.3.3.2.8.1.1.4", "brainpoolP192t1", true, 192},
    {"1.3.36.3.3.2.8.1.1.5", "brainpoolP224r1", true, 224},
    {"1.3.36.3.3.2.8.1.1.6", "brainpoolP224t1", true, 224},
    {"1.3.36.3.3.2.8.1.1.7", "brainpoolP256r1", true, 256},
    {"1.3.36.3.3.2.8.1.1.8", "brainpoolP256t1", true, 256},
    {"1.3.36.3.3.2.8.1.1.9", "brainpoolP320r1", true, 320},
    {"1.3.36.3.3.2.8.1.1.10", "brainpoolP320t1", true, 320},
    {"1.3.36.3.3.2.8.1.1.11", "brainpoolP384r1", true, 384},
    {"1.3.36.3.3.2.8.1.1.12", "brainpoolP384t1", true, 384},
    {"1.3.36.3.3.2.8.1.1.13", "brainpoolP512r1", true, 512},
    {"1.3.36.3.3.2.8.1.1.14", "brainpoolP512t1", true, 512},
};

}  // namespace

const NamedCurve* findNamedCurve(const std::string& dottedOid) {
    for (const auto& c : kCurves)
        if (dottedOid == c.oid) return &c;
    return nullptr;
}

std::optional<EcdhCurve> ecdhCurveOf(const std::string& dottedOid) {
    static constexpr struct {
        const char* oid;
        EcdhCurve curve;
    } kEcdhCurves[] = {
        {"1.2.840.10045.3.1.7", EcdhCurve::kP256},
        {"1.3.132.0.34", EcdhCurve::kP384},
        {"1.3.132.0.35", EcdhCurve::kP521},
        {"1.3.36.3.3.2.8.1.1.7", EcdhCurve::kBrainpoolP256r1},
        {"1.3.36.3.3.2.8.1.1.11", EcdhCurve::kBrainpoolP384r1},
        {"1.3.36.3.3.2.8.1.1.13", EcdhCurve::kBrainpoolP512r1},
        {kCurve25519LegacyOid, EcdhCurve::kCurve25519},
    };
    for (const auto& c : kEcdhCurves)
        if (dottedOid == c.oid) return c.curve;
    return std::nullopt;
}

std::string curveName(const std::string& dottedOid) {
    if (const NamedCurve* curve = findNamedCurve(dottedOid)) return curve->name;
    if (dottedOid == kCurve25519LegacyOid) return "Curve25519Legacy";
    if (dottedOid == kEd25519LegacyOid) return "Ed25519Legacy";
    return dottedOid;
}

std::optional<std::string> oidToDotted(const std::vector<std::uint8_t>& contents) {
    if (contents.empty()) return std::nullopt;
    std::string out;
    std::uint64_t value = 0;
    bool first = true;
    bool inArc = false;
    for (std::uint8_t b : contents) {
        if (!inArc && b == 0x80) return std::nullopt;  // non-minimal encoding
        if (value > (UINT64_MAX >> 7)) return std::nullopt;
        value = (value << 7) | (b & 0x7f);
        inArc = (b & 0x80) != 0;
        if (inArc) continue;
        if (first) {
            std::uint64_t top = value < 40 ? 0 : value < 80 ? 1 : 2;
            out = std::to_string(top) + "." + std::to_string(value - 40 * top);
            first = false;
        } else {
            out += "." + std::to_string(value);
        }
        value = 0;
    }
    if (inArc) return std::nullopt;  // last arc unterminated
    return out;
}

}  // namespace mailunwrap
