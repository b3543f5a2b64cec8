// Entry points shared by the libFuzzer targets and by the test that replays
// every input fuzzing ever found. Each takes arbitrary bytes and must end in
// a result or a reported failure: never a crash, hang or leak.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace mailunwrap::fuzz {

// Where the fixed test ring lives (RSA and DSA/ElGamal keys, unprotected).
void setRingPath(const std::string& path);

// The whole decrypt on an arbitrary message.
void decryptMessage(const std::uint8_t* data, std::size_t size);
// The armor decoder and the object reader, reading every object and every
// content to its end.
void readArmoredObjects(const std::uint8_t* data, std::size_t size);
// Ring loading from the bytes as a ring file, then unlocking every key.
void loadAndUnlockRing(const std::uint8_t* data, std::size_t size);
// The first octets choose a data packet tag and a session block; the rest is
// the data packet body, decrypted, decompressed and unpacked.
void decryptDataPacket(const std::uint8_t* data, std::size_t size);
// The bytes as a decrypted entity: rebuilt into a fixed message and written
// (signed when the first octet is odd).
void rebuildEntity(const std::uint8_t* data, std::size_t size);

}  // namespace mailunwrap::fuzz
