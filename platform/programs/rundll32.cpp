// rundll32.exe: loads a library and calls one of its entries, as
//   rundll32.exe <library>,<entry> <arguments>
// The library's name may be quoted. The entry is looked up as <entry>W
// first (it then gets the arguments as UTF-16), else as <entry> (it gets
// them in the ANSI code page); it is called with no window, the library's
// handle, the arguments exactly as they follow on the command line, and
// SW_SHOWDEFAULT. When the entry returns, the process ends with 0. A
// library or entry that cannot be found is reported in a message box and
// ends the process with ERROR_MOD_NOT_FOUND or ERROR_PROC_NOT_FOUND.
#include <string>

#include "windows.h"
#include "ztp_platform_paths.h"

namespace {

typedef void (*AnsiEntry)(HWND, HINSTANCE, LPSTR, int);
typedef void (*WideEntry)(HWND, HINSTANCE, LPWSTR, int);

bool IsBlank(char16_t c) { return c == u' ' || c == u'\t'; }

// Skips the program's own name.
size_t SkipProgram(std::u16string_view line) {
  size_t i = 0;
  if (i < line.size() && line[i] == u'"') {
    i = line.find(u'"', 1);
    i = i == std::u16string_view::npos ? line.size() : i + 1;
  } else {
    while (i < line.size() && !IsBlank(line[i])) ++i;
  }
  while (i < line.size() && IsBlank(line[i])) ++i;
  return i;
}

[[noreturn]] void Fail(const std::u16string& library, const char16_t* what, UINT code) {
  const std::u16string text = u"There was a problem starting " + library + u"\n\n" + what;
  MessageBoxW(nullptr, text.c_str(), u"RunDLL", MB_OK | MB_ICONERROR);
  ExitProcess(code);
}

}  // namespace

int main() {
  const LPCWSTR commandLine = GetCommandLineW();
  const std::u16string_view line(commandLine, ztp_platform::WideLength(commandLine));
  size_t i = SkipProgram(line);
  std::u16string library;
  if (i < line.size() && line[i] == u'"') {
    const size_t close = line.find(u'"', i + 1);
    if (close == std::u16string_view::npos) Fail(std::u16string(line.substr(i)), u"The name is not closed.", ERROR_INVALID_PARAMETER);
    library = line.substr(i + 1, close - i - 1);
    i = close + 1;
  } else {
    while (i < line.size() && line[i] != u',' && !IsBlank(line[i])) library += line[i++];
  }
  if (i >= line.size() || line[i] != u',') Fail(library, u"No entry point was named.", ERROR_INVALID_PARAMETER);
  std::u16string entry;
  for (++i; i < line.size() && !IsBlank(line[i]); ++i) entry += line[i];
  while (i < line.size() && IsBlank(line[i])) ++i;
  std::u16string arguments(line.substr(i));

  HMODULE module = LoadLibraryW(library.c_str());
  if (!module) Fail(library, u"The specified module could not be found.", ERROR_MOD_NOT_FOUND);
  const std::string name = ztp_platform::WideToUtf8(entry.data(), entry.size());
  if (auto wide = reinterpret_cast<WideEntry>(reinterpret_cast<void*>(GetProcAddress(module, (name + "W").c_str())))) {
    wide(nullptr, module, arguments.data(), SW_SHOWDEFAULT);
    return 0;
  }
  auto ansi = reinterpret_cast<AnsiEntry>(reinterpret_cast<void*>(GetProcAddress(module, name.c_str())));
  if (!ansi) Fail(library, u"The specified entry point could not be found.", ERROR_PROC_NOT_FOUND);
  std::string text;
  const int length = WideCharToMultiByte(CP_ACP, 0, arguments.c_str(), -1, nullptr, 0, nullptr, nullptr);
  text.resize(length > 0 ? static_cast<size_t>(length) : 1);
  if (length > 0) WideCharToMultiByte(CP_ACP, 0, arguments.c_str(), -1, text.data(), length, nullptr, nullptr);
  ansi(nullptr, module, text.data(), SW_SHOWDEFAULT);
  return 0;
}
