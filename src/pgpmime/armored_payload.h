// Reading the armored payload of a PGP/MIME message up to its session-key
// packets.
#pragma once

#include <memory>

#include "base/streams.h"
#include "openpgp/pgp_encrypted_data_list.h"
#include "openpgp/pgp_object_factory.h"

namespace mailunwrap {

// The encrypted-data list together with the reader it reads its data packet
// through. The reader owns the armor decoder, which owns the payload stream.
// The list, and an object read before it, borrow the reader's stream (a
// packet body reads through the stream it was cut from), so they are taken
// down first.
struct ArmoredPayload {
    ArmoredPayload() = default;
    ArmoredPayload(const ArmoredPayload&) = delete;
    ArmoredPayload& operator=(const ArmoredPayload&) = delete;
    ~ArmoredPayload() {
        list.reset();
        skipped.reset();
    }

    std::unique_ptr<PGPObjectFactory> factory;
    // An object read before the list (the list may be read from inside the
    // contents of compressed or literal data), kept as long as the list.
    std::unique_ptr<PGPObject> skipped;
    std::unique_ptr<PGPEncryptedDataList> list;
};

// Decodes `payload` (the payload part's decoded content) as ASCII armor and
// reads its first OpenPGP object, and a second one when the first is not an
// encrypted-data list. Returns the list with its chain, or nullptr when
// neither object is one (the message is not for us). Armor and packet
// failures propagate.
std::unique_ptr<ArmoredPayload> readArmoredPayload(std::unique_ptr<InputStream> payload);

}  // namespace mailunwrap
