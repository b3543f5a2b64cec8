#include "pgpmime/plaintext_unpacker.h"

#include <memory>
#include <string>

#include "base/copy.h"
#include "base/failures.h"
#include "compress/decompression.h"
#include "openpgp/pgp_compressed_data.h"
#include "openpgp/pgp_literal_data.h"
#include "openpgp/pgp_object_factory.h"
#include "openpgp/pgp_one_pass_signature_list.h"
#include "openpgp/pgp_signature_list.h"

namespace mailunwrap {

namespace {

// The object readers, outermost first: the first reads the plaintext
// stream, each further one the decompressed data of a compressed packet met
// by the one before. Each reader owns the stream it reads, but a compressed
// packet's body reads through the stream of the reader it came from (a
// borrow), so each reader depends on the one before it: they are taken
// down innermost first.
class Readers {
public:
    explicit Readers(std::unique_ptr<PlaintextStream> plaintext) {
        readers_.push_back(std::make_unique<PGPObjectFactory>(std::move(plaintext)));
    }
    ~Readers() {
        while (!readers_.empty()) readers_.pop_back();
    }
    Readers(const Readers&) = delete;
    Readers& operator=(const Readers&) = delete;

    PGPObjectFactory& innermost() { return *readers_.back(); }
    // Compressed layers entered so far.
    int depth() const { return static_cast<int>(readers_.size()) - 1; }
    // A reader over the compressed data's contents, which becomes the
    // innermost.
    void enter(PGPCompressedData& compressed) {
        readers_.push_back(std::make_unique<PGPObjectFactory>(compressed.getDataStream()));
    }

private:
    std::vector<std::unique_ptr<PGPObjectFactory>> readers_;
};

}  // namespace

std::optional<UnpackedPlaintext> unpackPlaintext(std::unique_ptr<PlaintextStream> plaintext) {
    PlaintextStream& stream = *plaintext;  // owned by the readers from here on
    UnpackedPlaintext out;
    std::vector<std::uint8_t> copyBuffer;  // made by the first copy
    Readers readers(std::move(plaintext));

    std::unique_ptr<PGPObject> obj = readers.innermost().nextObject();
    while (obj) {
        if (auto* cd = dynamic_cast<PGPCompressedData*>(obj.get())) {
            if (readers.depth() >= kMaxCompressionDepth)
                throw OpenPgpFailure("compressed data nested more than " + std::to_string(kMaxCompressionDepth) +
                                     " levels deep");
            readers.enter(*cd);
            obj = readers.innermost().nextObject();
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
        obj = readers.innermost().nextObject();
    }

    stream.checkIntegrity();
    return out;
}

}  // namespace mailunwrap
