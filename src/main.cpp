#include <cstdlib>

#include <malloc.h>

#include "tool/decryptor.h"

int main(int argc, char** argv) {
    // The heap is never handed back to the kernel part by part while the
    // run lasts: a short message would otherwise pay for shrinking it (and
    // growing it again) each time a block at its top is freed, which costs
    // more here than reading the whole message. Blocks of 128 KiB and more
    // still get mappings of their own and go back when freed.
    ::mallopt(M_TRIM_THRESHOLD, 64 << 20);
    const int status = mailunwrap::Decryptor::main(argc, argv);
#if defined(__SANITIZE_ADDRESS__)
    // The leak check runs at exit.
    return status;
#else
    // The output is flushed (and a failure to write it reported) before
    // Decryptor::main returns, and the secrets it held are wiped as its
    // objects go; what exit() would add (static destructors, the libraries'
    // clean-up handlers) only frees memory the kernel takes back anyway.
    std::_Exit(status);
#endif
}
