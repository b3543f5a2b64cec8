/*
 * Runs each fuzz entry point on raw input bytes, where an exception other than Failure escapes and
 * crashes the fuzzer. One Decryptor is shared by every call and built lazily from the ring path on
 * first use, so setRingPath must run before the first decryptMessage. Object reading recurses into
 * compressed packets up to a depth cap and drains every literal body. Ring bytes reach the
 * path-based loader through an in-memory file descriptor. The data-packet and rebuild entries take
 * their packet tag, session block or signing choice from the first input octets.
 */
#include "fuzz/fuzz_entry.h"

#include <sys/mman.h>
#include <unistd.h>

#include <memory>
#include <optional>

#include "armor/armored_input_stream.h"
#include "base/failures.h"
#include "keys/secret_key_rings.h"
#include "openpgp/pbe_secret_key_decryptor.h"
#include "openpgp/pgp_compressed_data.h"
#include "openpgp/pgp_literal_data.h"
#include "openpgp/pgp_object_factory.h"
#include "openpgp/pgp_signature_list.h"
#include "openpgp/plaintext_stream.h"
#include "pgpmime/plaintext_unpacker.h"
#include "rebuild/fixed_id_message.h"
#include "rebuild/message_rebuild.h"
#include "tool/decryptor.h"

namespace mailunwrap::fuzz {

namespace {

std::string& ringPath() {
    static std::string path = MU_FUZZ_RING;
    return path;
}

// The ring path is read only here, once, so a later setRingPath has no effect on the shared
// Decryptor.
const Decryptor& decryptor() {
    // Never destroyed, like the process-wide state it stands for.
    static const Decryptor* d = [] {
        Decryptor::classSetUp();
        return new Decryptor(ringPath());
    }();
    return *d;
}

// Runs `body`; failures are the expected outcome for most inputs. Anything
// else getting this far (an exception of a crypto library) is a bug: let it
// crash the fuzzer.
template <typename F>
void guarded(F&& body) {
    try {
        body();
    } catch (const Failure&) {}
}

// A compressed packet found at depth 9 ends reading at that level, so at most nine nested
// compressed layers are opened; objects other than compressed and literal data are dropped unread.
void readAll(PGPObjectFactory& f, int depth) {
    while (auto obj = f.nextObject()) {
        if (auto* cd = dynamic_cast<PGPCompressedData*>(obj.get())) {
            if (depth > 8) return;
            PGPObjectFactory inner(cd->getDataStream());
            readAll(inner, depth + 1);
        } else if (auto* lit = dynamic_cast<PGPLiteralData*>(obj.get())) {
            drain(lit->getInputStream());
        }
    }
}

}  // namespace

// Must precede the first decryptMessage, whose Decryptor keeps the path it was built with.
void setRingPath(const std::string& path) { ringPath() = path; }

void decryptMessage(const std::uint8_t* data, std::size_t size) {
    const Decryptor& d = decryptor();
    guarded([&] {
        MemoryInputStream in(data, size);
        VectorOutputStream out;
        d.decrypt(in, out);
    });
}

void readArmoredObjects(const std::uint8_t* data, std::size_t size) {
    guarded([&] {
        auto owned = std::make_unique<ArmoredInputStream>(std::make_unique<MemoryInputStream>(data, size));
        ArmoredInputStream& armor = *owned;  // read by `f`, which owns it
        PGPObjectFactory f(std::move(owned));
        // The armor is drained after the objects so bytes the factory left unread, such as the
        // checksum line, still pass the decoder.
        readAll(f, 0);
        drain(armor);
    });
}

void loadAndUnlockRing(const std::uint8_t* data, std::size_t size) {
    // An anonymous in-memory file lets loadSecretKeyRings, which takes a path, read the bytes
    // through the /proc link below.
    int fd = memfd_create("ring", 0);
    if (fd < 0) return;
    // A short write closes the descriptor and skips the input; empty input skips the write and
    // loads an empty file.
    if (size > 0 && ::write(fd, data, size) != static_cast<ssize_t>(size)) {
        ::close(fd);
        return;
    }
    std::string path = "/proc/self/fd/" + std::to_string(fd);
    guarded([&] {
        PGPSecretKeyRingCollection skrc = loadSecretKeyRings(path);
        PBESecretKeyDecryptor unlocker = BcPBESecretKeyDecryptorBuilder(BcPGPDigestCalculatorProvider()).build("");
        // Each key is unlocked in its own guarded call, so a failure on one key does not stop the
        // rest.
        for (const PGPSecretKeyRing* ring : skrc.getKeyRings())
            for (const PGPSecretKey& key : ring->getSecretKeys()) guarded([&] { key.extractPrivateKey(unlocker); });
    });
    ::close(fd);
}

void decryptDataPacket(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return;
    // An odd first octet gives tag 18, an even one tag 9.
    int tag = (data[0] & 1) ? 18 : 9;
    // keyLen runs from 0 to 39, e.g. data[1] = 45 gives 5.
    std::size_t keyLen = data[1] % 40;
    if (size < 2 + keyLen) return;
    // The session block: the algorithm octet and key from the input, the
    // checksum computed so that most inputs get past it.
    SecureBytes block(data + 2, data + 2 + keyLen);
    unsigned sum = 0;
    // The sum starts at index 1, leaving out the algorithm octet; with at most 38 summed octets it
    // stays at or below 9690, so the two pushed octets hold it whole.
    for (std::size_t i = 1; i < block.size(); ++i) sum += block[i];
    block.push_back(static_cast<std::uint8_t>(sum >> 8));
    block.push_back(static_cast<std::uint8_t>(sum));
    // The body starts after the two choice octets and the keyLen key octets.
    MemoryInputStream body(data + 2 + keyLen, size - 2 - keyLen);
    guarded([&] { unpackPlaintext(openEncryptedData(block, tag, &body)); });
}

namespace {

// A detached SHA-256 signature made by gpg, for the signed re-wrap.
const std::uint8_t kSignaturePacket[] = {
    0x89, 0x01, 0x44, 0x04, 0x00, 0x01, 0x08, 0x00, 0x2e, 0x16, 0x21, 0x04, 0x95, 0x29, 0x02, 0xb7, 0x72, 0xba, 0xa6,
    0x18, 0x95, 0x08, 0x01, 0xaa, 0x07, 0xce, 0xba, 0x3a, 0xe6, 0x04, 0x42, 0xa6, 0x05, 0x02, 0x6b, 0x1e, 0xfa, 0xd7,
    0x10, 0x1c, 0x72, 0x73, 0x61, 0x40, 0x65, 0x78, 0x61, 0x6d, 0x70, 0x6c, 0x65, 0x2e, 0x6f, 0x72, 0x67, 0x00, 0x0a,
    0x09, 0x10, 0x07, 0xce, 0xba, 0x3a, 0xe6, 0x04, 0x42, 0xa6, 0xd6, 0x11, 0x07, 0xfe, 0x2e, 0x34, 0x37, 0xc2, 0x28,
    0x9f, 0x1b, 0x72, 0x6d, 0x70, 0x32, 0x1a, 0x3f, 0x95, 0x69, 0xa1, 0x21, 0x2d, 0xce, 0xbb, 0x95, 0x9b, 0xaa, 0x93,
    0x76, 0x39, 0x65, 0x4c, 0x73, 0x3c, 0x03, 0x7e, 0xb8, 0x63, 0x7d, 0x38, 0x31, 0xdc, 0x01, 0x0e, 0xd2, 0x86, 0x6b,
    0xa3, 0x87, 0x2e, 0x3f, 0x45, 0xe3, 0xf4, 0x45, 0xcc, 0x93, 0x20, 0x7a, 0x58, 0x34, 0x00, 0x9e, 0x3e, 0x1b, 0xdc,
    0xce, 0x2a, 0x92, 0x51, 0x6f, 0xa1, 0x52, 0x04, 0xab, 0x81, 0x8f, 0x6b, 0x7d, 0x1a, 0x17, 0xd6, 0x08, 0xe9, 0x38,
    0x22, 0x40, 0x2f, 0xea, 0xf2, 0xf9, 0xd3, 0xfa, 0x22, 0x19, 0x7e, 0xb9, 0xe5, 0x06, 0x69, 0xec, 0x2a, 0x0a, 0xda,
    0xae, 0x7a, 0xac, 0x92, 0x72, 0xf3, 0x39, 0x1e, 0x01, 0xea, 0x6f, 0xb3, 0x0c, 0x5b, 0xf5, 0x29, 0x24, 0x69, 0x91,
    0x53, 0x06, 0xbf, 0xd1, 0xf3, 0x74, 0x97, 0x3c, 0xc2, 0x7e, 0x98, 0xad, 0xb5, 0x03, 0xf4, 0xc2, 0x52, 0xe0, 0xfe,
    0xad, 0x65, 0x3d, 0x50, 0x37, 0xb8, 0xb6, 0x05, 0x40, 0xe6, 0xc0, 0xac, 0xc8, 0x98, 0xb4, 0x42, 0xe5, 0x7a, 0xd2,
    0x51, 0xd7, 0xab, 0x61, 0x6e, 0xc4, 0x6b, 0x27, 0x99, 0x67, 0xd3, 0xb2, 0x53, 0x98, 0x9c, 0xf4, 0x8f, 0x2f, 0x19,
    0x6d, 0x5b, 0x72, 0x54, 0xc7, 0xbb, 0xf3, 0x9e, 0x93, 0x55, 0x42, 0x54, 0x20, 0xa2, 0x90, 0xeb, 0x15, 0x50, 0x0e,
    0x25, 0x43, 0x12, 0x94, 0x31, 0x4e, 0xf5, 0xe3, 0xaa, 0x3d, 0x10, 0xa7, 0xb1, 0x6e, 0x5b, 0x9f, 0x66, 0x8d, 0x5f,
    0x38, 0x2f, 0xe4, 0x24, 0x16, 0x6c, 0xf1, 0x9d, 0xed, 0xe4, 0x41, 0x37, 0x43, 0xd3, 0x95, 0xc7, 0x6f, 0x2d, 0xf5,
    0xdb, 0x4c, 0x47, 0xab, 0x08, 0xfe, 0x8c, 0x7a, 0xa4, 0x9b, 0x7c, 0x41, 0xe8, 0x28, 0xca, 0x1c, 0x8f, 0x0f, 0x56,
    0x8e, 0x65, 0x51, 0x9f};

std::vector<PGPSignature> fixedSignatures() {
    PGPObjectFactory f(std::make_unique<MemoryInputStream>(kSignaturePacket, sizeof kSignaturePacket));
    auto obj = f.nextObject();
    auto* list = dynamic_cast<PGPSignatureList*>(obj.get());
    std::vector<PGPSignature> sigs;
    // Only the first object is read; if it is not a signature list, the result is empty and the
    // rewrap is unsigned.
    for (std::size_t i = 0; list && i < list->size(); ++i) sigs.push_back(list->get(i));
    return sigs;
}

}  // namespace

void rebuildEntity(const std::uint8_t* data, std::size_t size) {
    static const std::string kMessage =
        "From: a@example.org\r\nMessage-ID: <m@example.org>\r\n"
        "Content-Type: multipart/encrypted; protocol=\"application/pgp-encrypted\"; boundary=b\r\n"
        "Content-Transfer-Encoding: 7bit\r\n\r\n--b\r\n\r\n--b--\r\n";
    Decryptor::classSetUp();
    guarded([&] {
        MemoryInputStream in(kMessage);
        FixedIdMessage message(in);
        ByteBuffer plaintext;
        plaintext.write(data, size);
        std::vector<PGPSignature> signatures;
        // An odd first octet asks for the signed rewrap; empty input and even first octets pass no
        // signatures.
        if (size > 0 && (data[0] & 1)) signatures = fixedSignatures();
        VectorOutputStream out;
        rebuildAndWrite(message, plaintext, signatures, out);
    });
}

}  // namespace mailunwrap::fuzz
