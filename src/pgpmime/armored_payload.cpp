#include "pgpmime/armored_payload.h"

#include "armor/armored_input_stream.h"

namespace mailunwrap {

std::unique_ptr<ArmoredPayload> readArmoredPayload(std::unique_ptr<InputStream> payload) {
    auto result = std::make_unique<ArmoredPayload>();
    result->factory = std::make_unique<PGPObjectFactory>(std::make_unique<ArmoredInputStream>(std::move(payload)));

    auto first = result->factory->nextObject();
    result->list = downcast<PGPEncryptedDataList>(first);
    if (!result->list) {
        // The second object is read from where the first one stopped; for
        // compressed or literal data that is inside their contents.
        result->skipped = std::move(first);
        auto second = result->factory->nextObject();
        result->list = downcast<PGPEncryptedDataList>(second);
        if (!result->list) return nullptr;
    }
    return result;
}

}  // namespace mailunwrap
