// A library with an entry for rundll32: it writes the arguments it was
// given to entry.txt in the machine folder, and ends the process with the
// number they begin with (or returns, for 0).
#include <cstdio>
#include <cstdlib>
#include <string>

#include "windows.h"
#include "ztp_platform_machine.h"

extern "C" __attribute__((visibility("default"))) void RecordArguments(HWND window, HINSTANCE instance,
                                                                        LPSTR arguments, int show) {
  if (FILE* out = std::fopen((ztp_platform::MachineFolder() + "/entry.txt").c_str(), "w")) {
    MEMORY_BASIC_INFORMATION self{};
    VirtualQuery(reinterpret_cast<void*>(&RecordArguments), &self, sizeof self);
    std::fprintf(out, "%s|%d|%d|%d", arguments, window == nullptr, self.AllocationBase == instance, show);
    std::fclose(out);
  }
  const unsigned long code = std::strtoul(arguments, nullptr, 10);
  if (code) ExitProcess(static_cast<UINT>(code));
}
