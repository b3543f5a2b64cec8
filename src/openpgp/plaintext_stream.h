// Opening the encrypted data packet of an encrypted message with a recovered
// session block (RFC 4880 5.7, 5.13, 5.14, 13.9).
#pragma once

#include <cstdint>
#include <memory>

#include <botan/secmem.h>

#include "base/streams.h"

namespace mailunwrap {

// The decrypted body of the data packet, positioned after the random prefix.
// For integrity-protected data (tag 18) the last 22 octets, the modification
// detection code packet, are withheld from the stream.
class PlaintextStream : public InputStream {
public:
    // Whether there is an integrity check to run: tag 18 data opened with a
    // cipher.
    virtual bool integrityProtected() const = 0;
    // The integrity check: reads whatever is left of the stream, then tells
    // whether the withheld octets are 0xD3 0x14 followed by the SHA-1 hash
    // of everything the stream delivered (prefix included) and of 0xD3 0x14.
    // True when there is nothing to check (nothing is read then).
    virtual bool verify() = 0;
};

// Opens the data packet with a session block (algorithm octet, key,
// checksum). `dataTag` is the data packet's tag: 18 is decrypted in CFB mode
// with a zero IV and carries a modification detection code, anything else in
// OpenPGP CFB mode with resynchronisation. `dataBody` is the packet's body
// (for tag 18 after its version octet), or nullptr when there is no data
// packet; it must outlive the stream. Reads the prefix (and for tag 18 the
// first 22 octets to hold back) before it returns.
std::unique_ptr<PlaintextStream> openEncryptedData(const Botan::secure_vector<std::uint8_t>& sessionBlock, int dataTag,
                                                   InputStream* dataBody);

}  // namespace mailunwrap
