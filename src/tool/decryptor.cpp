#include "tool/decryptor.h"

namespace mailunwrap {

int Decryptor::main(int, char**) { return 1; }

}  // namespace mailunwrap
