// Where the system keeps its libraries, and which paths name a place of
// their own (output files, the suite's folders) whatever the current folder.
#pragma once

#include <string>

// The folder of the system's 32-bit libraries: GetSystemWow64DirectoryW's
// answer, or the system folder where that call is not implemented (a
// system without a 32-bit subsystem); empty on any other failure.
std::u16string BuildSystemPath();

// A full path: a drive letter, ":" and a separator first, a UNC path
// ("\\server\share\..."), or a path of this machine ("/tmp/a.pdf", which
// is C:\tmp\a.pdf); never a relative one, one from the current drive's root
// ("\a.pdf") or a device path ("\\.\", "\\?\" other than before a drive).
bool IsFullPath(const char16_t* path);
