#include "pgpmime/plaintext_unpacker.h"

#include <memory>

#include "base/failures.h"
#include "openpgp/pgp_compressed_data.h"
#include "openpgp/pgp_literal_data.h"
#include "openpgp/pgp_object_factory.h"
#include "openpgp/pgp_one_pass_signature_list.h"
#include "openpgp/pgp_signature_list.h"
#include "base/copy.h"

namespace mailunwrap {

namespace {

// One decompressed layer: the compressed object, its decompressed stream
// and the reader over it. Each layer reads through the one before it.
struct Layer {
    std::unique_ptr<PGPObject> compressed;
    std::unique_ptr<InputStream> data;
    std::unique_ptr<PGPObjectFactory> reader;
};

}  // namespace

std::optional<UnpackedPlaintext> unpackPlaintext(PlaintextStream& plaintext) {
    UnpackedPlaintext out;
    std::vector<std::uint8_t> copyBuffer;  // made by the first copy
    std::vector<Layer> layers;
    PGPObjectFactory first(plaintext);
    PGPObjectFactory* reader = &first;

    std::unique_ptr<PGPObject> obj = reader->nextObject();
    while (obj) {
        if (auto* cd = dynamic_cast<PGPCompressedData*>(obj.get())) {
            if (static_cast<int>(layers.size()) >= kMaxCompressionDepth)
                throw OpenPgpFailure("compressed data nested more than " + std::to_string(kMaxCompressionDepth) + " levels deep");
            Layer layer;
            layer.data = cd->getDataStream();
            layer.compressed = std::move(obj);
            layer.reader = std::make_unique<PGPObjectFactory>(*layer.data);
            reader = layer.reader.get();
            layers.push_back(std::move(layer));
            obj = reader->nextObject();
            if (!obj || dynamic_cast<PGPCompressedData*>(obj.get())) return std::nullopt;
        }
        if (auto* lit = dynamic_cast<PGPLiteralData*>(obj.get())) {
            copyBuffer = copy(lit->getInputStream(), out.plaintext, std::move(copyBuffer));
        } else if (dynamic_cast<PGPOnePassSignatureList*>(obj.get())) {
            // Nothing to do: the signatures themselves follow the data.
        } else if (auto* sigs = dynamic_cast<PGPSignatureList*>(obj.get())) {
            for (std::size_t i = 0; i < sigs->size(); ++i) out.signatures.push_back(sigs->get(i));
        } else {
            return std::nullopt;
        }
        obj = reader->nextObject();
    }

    plaintext.checkIntegrity();
    return out;
}

}  // namespace mailunwrap
