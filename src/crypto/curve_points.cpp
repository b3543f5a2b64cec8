#include "crypto/curve_points.h"

#include <botan/ec_group.h>

#include "crypto/library_failures.h"

namespace mailunwrap {

std::optional<bool> isOnCurve(const std::string& dottedOid, std::span<const std::uint8_t> point) {
    std::optional<Botan::EC_Group> group;
    try {
        group.emplace(Botan::OID::from_string(dottedOid));
    } catch (...) {
        crypto_detail::acceptLibraryRefusal();
        return std::nullopt;
    }
    try {
        return group->OS2ECP(point.data(), point.size()).on_the_curve();
    } catch (...) {
        crypto_detail::acceptLibraryRefusal();
        return false;
    }
}

}  // namespace mailunwrap
