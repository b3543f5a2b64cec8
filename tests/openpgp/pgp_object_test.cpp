#include "openpgp/pgp_object.h"

#include <gtest/gtest.h>

#include "openpgp/pgp_marker.h"
#include "openpgp/pgp_signature_list.h"

namespace mailunwrap {
namespace {

TEST(Downcast, HandsOverOnlyAnObjectOfTheType) {
    std::unique_ptr<PGPObject> object = std::make_unique<PGPMarker>();
    PGPObject* const held = object.get();

    // Not a signature list: nothing comes out, and the object stays.
    EXPECT_EQ(downcast<PGPSignatureList>(object), nullptr);
    EXPECT_EQ(object.get(), held);

    std::unique_ptr<PGPMarker> marker = downcast<PGPMarker>(object);
    EXPECT_EQ(marker.get(), held);
    EXPECT_EQ(object, nullptr);

    EXPECT_EQ(downcast<PGPMarker>(object), nullptr);  // nothing left to hand over
}

}  // namespace
}  // namespace mailunwrap
