// Opening the encrypted data packet of an encrypted message with a recovered
// session block (RFC 4880 5.7, 5.13, 5.14, 13.9).
#pragma once

#include <cstdint>
#include <memory>

#include "base/streams.h"
#include "crypto/secure_bytes.h"

namespace mailunwrap {

// The decrypted body of the data packet, positioned after the random prefix.
// For integrity-protected data (tag 18) the last 22 octets, the modification
// detection code packet, are withheld from the stream.
class PlaintextStream : public InputStream {
public:
    // Whether the data carries a modification detection code: tag 18 data
    // opened with a cipher.
    virtual bool integrityProtected() const = 0;
    // The integrity check, run once the stream has been read to its end.
    // Tag 18 data: reads whatever is left of the stream, then raises
    // OpenPgpFailure unless the withheld octets are 0xD3 0x14 followed by the
    // SHA-1 hash of everything the stream delivered (prefix included) and of
    // 0xD3 0x14. Data without that code under a 128-bit block cipher (AES,
    // Twofish) raises OpenPgpFailure at once: no sender writes it, and with
    // the code stripped off, CFB lets whoever changes the ciphertext change
    // the plaintext unseen. Data under a 64-bit block cipher without the
    // code, and unencrypted data, have nothing to check.
    virtual void checkIntegrity() = 0;
};

// Opens the data packet with a session block (algorithm octet, key,
// checksum). `dataTag` is the data packet's tag: 18 is decrypted in CFB mode
// with a zero IV and carries a modification detection code, anything else in
// OpenPGP CFB mode with resynchronisation. `dataBody` is the packet's body
// (for tag 18 after its version octet), or nullptr when there is no data
// packet. The stream borrows the body, which must outlive it: the body
// belongs to the encrypted-data list, whose entries all open the one data
// packet, and any of them may be tried. Reads the prefix (and for tag 18 the
// first 22 octets to hold back) before it returns.
std::unique_ptr<PlaintextStream> openEncryptedData(const SecureBytes& sessionBlock, int dataTag, InputStream* dataBody);

}  // namespace mailunwrap
