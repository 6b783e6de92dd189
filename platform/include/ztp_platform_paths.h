// How Windows paths and texts of the platform layer map to this machine.
// Every file service of the layer goes through these two functions, so the
// rules live in one place:
//  - UTF-16 is converted to UTF-8 (unpaired surrogates become U+FFFD);
//  - backslashes become slashes;
//  - a leading drive ("C:") is dropped, so "C:\dir\f.pdf" is "/dir/f.pdf";
//  - the "\\?\" prefix of long paths is dropped.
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

}  // namespace ztp_platform
