// Opening the encrypted data packet of an encrypted message with a recovered
// session block (RFC 4880 §5.1, §5.13, §5.14).
#pragma once

#include <cstdint>
#include <memory>

#include "base/streams.h"
#include "crypto/secure_bytes.h"

namespace mailunwrap {

// The decrypted body of an integrity-protected data packet (tag 18),
// positioned after the random prefix; its last 22 octets, the modification
// detection code packet, are withheld from the stream.
class PlaintextStream : public InputStream {
public:
    // The integrity check, run once the stream has been read to its end:
    // reads whatever is left of the stream, then raises OpenPgpFailure
    // unless the withheld octets are 0xD3 0x14 followed by the SHA-1 hash of
    // everything the stream delivered (prefix included) and of 0xD3 0x14.
    virtual void checkIntegrity() = 0;
};

// A session block (RFC 4880 §5.1) whose checksum holds: the symmetric
// algorithm octet and the session key.
struct SessionKey {
    int algorithm = 0;
    SecureBytes key;
};

// Takes a recovered session block apart (algorithm octet, key, 2-octet
// checksum) and checks its checksum: IndexFailure when it is shorter than 3
// octets, KeyValidationFailure "key checksum failed" when the sum differs.
SessionKey checkSessionBlock(const SecureBytes& sessionBlock);

// Encrypted data without integrity protection is refused, before any of it
// is decrypted: the sender's mail reader warns of it, and without the code
// whoever changes the ciphertext changes the plaintext unseen (EFAIL).
// Raises OpenPgpFailure "encrypted data without integrity protection
// refused" when the session key names no cipher (algorithm 0), whatever
// the data packet, and when the data packet is any other than tag 18
// (tags 9, 0, 8 and 11). `dataTag` is -1 when there is no data packet.
void refuseUnprotectedData(const SessionKey& session, int dataTag);

// Opens the data packet with a session key: refuseUnprotectedData first,
// then tag 18 data is decrypted in CFB mode with a zero IV. `dataBody` is
// the packet's body after its version octet, or nullptr when there is no
// data packet. The stream borrows the body, which must outlive it: the body
// belongs to the encrypted-data list, whose entries all open the one data
// packet, and any of them may be tried. Reads the prefix and the first 22
// octets to hold back before it returns. Raises OpenPgpFailure "cannot
// recognise cipher" for an algorithm without a cipher here, and
// "Exception starting decryption" for a key the cipher refuses, a missing
// data packet, and data that ends inside the prefix or the 22 octets.
std::unique_ptr<PlaintextStream> openEncryptedData(const SessionKey& session, int dataTag, InputStream* dataBody);
// The same with a recovered session block, checked by checkSessionBlock.
std::unique_ptr<PlaintextStream> openEncryptedData(const SecureBytes& sessionBlock, int dataTag, InputStream* dataBody);

}  // namespace mailunwrap
