#include <cstdlib>

#include "tool/decryptor.h"

// The output is flushed (and a failure to write it reported) before
// Decryptor::main returns, and the secrets it held are wiped as its objects
// go; what exit() would add (static destructors, the libraries' clean-up
// handlers) only frees memory the kernel takes back anyway.
int main(int argc, char** argv) { std::_Exit(mailunwrap::Decryptor::main(argc, argv)); }
