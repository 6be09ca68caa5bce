// Direct mode of the `brindle` program: runs one Python program in one interpreter
// instance and exits with its result, without the run cycle, the drive or the console.
#pragma once

namespace host_direct {

// Handles `brindle --run FILE [ARG...]` and `brindle run [OPTION]... (FILE | -c TEXT)
// [ARG...]`: argv[first] is the word after the program name ("--run" or "run").
// Returns the process's exit status: 0 after a normal end, 1 after an uncaught exception
// (its traceback is printed on stdout), the SystemExit code, 2 for a usage error.
int main(int argc, char **argv, int first);

// The help text of the direct mode, for `brindle --help`.
const char *usage_text();

} // namespace host_direct
