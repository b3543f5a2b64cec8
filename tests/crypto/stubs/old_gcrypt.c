/* A stand-in for libgcrypt that says it is version 1.8.0, older than any
   version asked for here: what the loader makes of a library older than
   the headers it was built with. */
#include <stddef.h>

const char* gcry_check_version(const char* required) { return required == NULL ? "1.8.0" : NULL; }

unsigned int gcry_control(int command, ...) {
    (void)command;
    return 0;
}

void gcry_set_allocation_handler(void* allocate, void* allocateSecure, void* isSecure, void* reallocate,
                                 void* release) {
    (void)allocate;
    (void)allocateSecure;
    (void)isSecure;
    (void)reallocate;
    (void)release;
}
