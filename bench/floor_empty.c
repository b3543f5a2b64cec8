/* The floor a run of mailunwrap cannot go below: a program that does
 * nothing, linked exactly as mailunwrap is (bench/CMakeLists.txt; the same
 * shared libraries in the same order, the same link flags), so that starting
 * it costs what loading mailunwrap's libraries costs. bench/floor.sh runs
 * the filter beside it. */
int main(void) { return 0; }
