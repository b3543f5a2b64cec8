/*
 * Shared harness for the rebuild tests. runRebuild installs MyCommandMap for one call and parses
 * the input as a FixedIdMessage. It copies the plaintext into a ByteBuffer and calls
 * rebuildAndWrite, recording the result, the written bytes and any Failure report. signatureFile
 * and minimalSignature build PGPSignature values, and envelope completes a header block with an
 * encrypted body.
 */
#include "rebuild/rebuild_test_support.h"

#include <memory>

#include "base/byte_buffer.h"
#include "base/failures.h"
#include "mime/data_source.h"
#include "openpgp/bcpg_input_stream.h"
#include "openpgp/signature_packet.h"
#include "rebuild/fixed_id_message.h"
#include "rebuild/message_rebuild.h"
#include "rebuild/my_command_map.h"
#include "support/files.h"

namespace mailunwrap::test {

// The Registry's destructor restores the previous default even when rebuildAndWrite throws
// something other than a Failure, which then propagates to the test.
RebuildOutcome runRebuild(const std::string& input, const std::string& plaintext,
                          const std::vector<PGPSignature>& signatures) {
    // The tool's registry for this run only; the one before comes back after.
    struct Registry {
        std::shared_ptr<CommandMap> previous = CommandMap::defaultCommandMap();
        Registry() { CommandMap::setDefaultCommandMap(std::make_shared<MyCommandMap>()); }
        ~Registry() { CommandMap::setDefaultCommandMap(previous); }
    } registry;
    MemoryInputStream in(input);
    FixedIdMessage message(in);
    ByteBuffer buffer;
    buffer.write(reinterpret_cast<const std::uint8_t*>(plaintext.data()), plaintext.size());
    VectorOutputStream out;
    RebuildOutcome outcome;
    try {
        outcome.result = rebuildAndWrite(message, buffer, signatures, out);
    } catch (const Failure& f) {
        outcome.failure = f.report();
    }
    // Read after the catch, so output written before a failure is kept in the outcome.
    outcome.output = std::string(out.view());
    return outcome;
}

PGPSignature signatureFile(const std::string& name, std::optional<int> type) {
    // The file's first packet is the signature; later packets, if any, are ignored.
    std::vector<std::uint8_t> bytes = readFile(dataPath("objects/" + name));
    BcpgInputStream packets(std::make_unique<MemoryInputStream>(bytes.data(), bytes.size()));
    std::optional<PacketHeader> header = packets.readPacketHeader();
    if (!type) return PGPSignature(SignaturePacket::read(*header->body));
    // The file size is an upper bound for the packet body; the vector is shrunk to the count
    // actually read.
    std::vector<std::uint8_t> body(bytes.size());
    body.resize(readUpTo(*header->body, body.data(), body.size()));
    body[1] = static_cast<std::uint8_t>(*type);  // after the version octet (4)
    MemoryInputStream in(body.data(), body.size());
    return PGPSignature(SignaturePacket::read(in));
}

PGPSignature minimalSignature(int hashAlgorithm, int type) {
    // Octets in version 4 order: version, type, public-key algorithm, hash algorithm, two
    // zero-length subpacket areas of two length octets each, a two-octet hash prefix, then one MPI
    // of bit length 1.
    const std::uint8_t body[] = {
        4,   static_cast<std::uint8_t>(type), 1, static_cast<std::uint8_t>(hashAlgorithm), 0, 0, 0, 0, 0xAB, 0xCD, 0, 1,
        0x01};
    MemoryInputStream in(body, sizeof body);
    return PGPSignature(SignaturePacket::read(in));
}

std::string envelope(const std::string& headerLines) {
    // The boundary b matches the one declared in the test's encrypted Content-Type; the body holds
    // only the control part.
    return headerLines + "\r\n--b\r\nContent-Type: application/pgp-encrypted\r\n\r\nVersion: 1\r\n--b--\r\n";
}

}  // namespace mailunwrap::test
