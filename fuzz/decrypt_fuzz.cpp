/*
 * Feeds each input to the whole message decrypt via decryptMessage.
 */
#include "fuzz/fuzz_entry.h"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, unsigned long size) {
    mailunwrap::fuzz::decryptMessage(data, size);
    return 0;
}
