#include "pgpmime/armored_payload.h"

namespace mailunwrap {

namespace {

std::unique_ptr<PGPEncryptedDataList> asList(std::unique_ptr<PGPObject>& obj) {
    if (auto* list = dynamic_cast<PGPEncryptedDataList*>(obj.get())) {
        obj.release();
        return std::unique_ptr<PGPEncryptedDataList>(list);
    }
    return nullptr;
}

}  // namespace

std::unique_ptr<ArmoredPayload> readArmoredPayload(std::unique_ptr<InputStream> payload) {
    auto result = std::make_unique<ArmoredPayload>();
    result->payload = std::move(payload);
    result->armor = std::make_unique<ArmoredInputStream>(*result->payload);
    result->factory = std::make_unique<PGPObjectFactory>(*result->armor);

    auto first = result->factory->nextObject();
    result->list = asList(first);
    if (!result->list) {
        // The second object is read from where the first one stopped; for
        // compressed or literal data that is inside their contents.
        result->skipped = std::move(first);
        auto second = result->factory->nextObject();
        result->list = asList(second);
        if (!result->list) return nullptr;
    }
    return result;
}

}  // namespace mailunwrap
