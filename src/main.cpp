#include "tool/decryptor.h"

int main(int argc, char** argv) { return mailunwrap::Decryptor::main(argc, argv); }
