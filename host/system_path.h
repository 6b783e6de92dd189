// Where the system keeps its libraries.
#pragma once

#include <string>

// The folder of the system's 32-bit libraries: GetSystemWow64DirectoryW's
// answer, or the system folder where that call is not implemented (a
// system without a 32-bit subsystem); empty on any other failure.
std::u16string BuildSystemPath();
