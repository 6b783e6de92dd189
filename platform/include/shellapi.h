// Shell services: splitting a command line.
#pragma once

#include "windef.h"
#include "winerror.h"

// The arguments of a command line, split as programs split their own: the
// first as a program name, the others with quotes grouping blanks and
// backslashes escaping quotes. One block, freed with LocalFree; *count
// receives the number of arguments. An empty line gives the program's own
// path alone.
LPWSTR* CommandLineToArgvW(LPCWSTR commandLine, int* count);
