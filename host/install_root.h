// Where the suite's programs are: the suite's install root (the viewer's
// folder is below it, result_handoff.h) and the folder of its
// cloud service, from the registry values the suite's installer wrote and
// from where the running program lives.
#pragma once

#include <string>

#include "common/vl_types.h"
#include "windows.h"

// Every root is a full path (IsFullPath, host/system_path.h): a relative one
// would start the suite's programs from the printing application's current
// folder, and counts as none.
//
// "InstallRoot" of HKEY_LOCAL_MACHINE\Software\Velmora\Verezi\6.0\Common, or
// when that is missing, empty or relative of ...\Velmora\PDF\Common; on the
// process heap (HeapFree), null when neither has one.
char16_t* GetSuiteRoot();

// The cloud service's folder, by the first rule that applies: the running
// program's folder when it holds zel.dll; the suite's "InstallRoot" (or,
// when that names no folder, its "LocationRoot") followed by "\corvale";
// for a program named zellaunch.exe, its folder, its file version and
// "\corvale", when that folder exists; else empty. With sessionUser the
// session user's hive is read before HKEY_LOCAL_MACHINE, but only by a
// process that runs as that user: a process of another account (the
// system's) takes a program's folder from the machine's keys alone.
std::u16string GetInstallRoot(bool sessionUser);

// The folder of the running program.
std::u16string GetExecutableDirectory();
// The path without quotes, with "\" for every "/", and without "." and ".."
// parts; empty when it does not fit in MAX_PATH.
std::u16string CanonicalizePath(const std::u16string& path);
// "major.minor.build.revision" of the file's version; empty when it has none.
std::u16string GetFileVersionString(const char16_t* filePath);
