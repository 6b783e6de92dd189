// How Windows paths and texts of the platform layer map to this machine.
// Every file service of the layer goes through these two functions, so the
// rules live in one place:
//  - UTF-16 is converted to UTF-8 (unpaired surrogates become U+FFFD);
//  - backslashes become slashes;
//  - a leading drive ("C:") is dropped, so "C:\dir\f.pdf" is "/dir/f.pdf";
//  - the "\\?\" prefix of long paths is dropped;
//  - the system folder, "C:\Windows\System32", is the folder of the platform
//    layer's own programs ("system32" beside the platform library), where
//    names are found whatever their case ("Rundll32.exe" is rundll32.exe).
// Paths of the machine ("/tmp/x") pass through unchanged.
#pragma once

#include <string>
#include <string_view>

#include "windef.h"

namespace ztp_platform {

std::string WideToUtf8(const WCHAR* text, size_t length);
std::u16string Utf8ToWide(std::string_view text);
size_t WideLength(const WCHAR* text);

// The machine path of a Windows path; empty for a null or empty path.
std::string MachinePathW(LPCWSTR path);
std::string MachinePathA(LPCSTR path);
// The Windows form of a machine path: "/tmp/x" is "C:\tmp\x".
std::u16string WindowsPathOf(std::string_view machinePath);
// The folder of the platform layer's own programs.
std::string SystemProgramFolder();

}  // namespace ztp_platform
