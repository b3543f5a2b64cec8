// Reading the armored payload of a PGP/MIME message up to its session-key
// packets.
#pragma once

#include <memory>

#include "armor/armored_input_stream.h"
#include "base/streams.h"
#include "openpgp/pgp_encrypted_data_list.h"
#include "openpgp/pgp_object_factory.h"

namespace mailunwrap {

// The encrypted-data list together with the chain it reads its data packet
// through. Members are destroyed from the list down to the payload stream.
struct ArmoredPayload {
    std::unique_ptr<InputStream> payload;
    std::unique_ptr<ArmoredInputStream> armor;
    std::unique_ptr<PGPObjectFactory> factory;
    // Objects read before the list; the list may read through the contents
    // of one (compressed or literal data), so they are kept alive too.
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
