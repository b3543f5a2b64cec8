/*
 * Feeds each input to decryptDataPacket, which derives tag and session block.
 */
#include "fuzz/fuzz_entry.h"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, unsigned long size) {
    mailunwrap::fuzz::decryptDataPacket(data, size);
    return 0;
}
