/*
 * Program entry: passes the command line to checkerMain, whose result becomes the exit status.
 */
#include "check/checker.h"

int main(int argc, char** argv) { return mailunwrap::check::checkerMain(argc, argv); }
