// The suite's programs (the viewer, the cloud service, the report sender)
// stand in as this one program under their names. It does nothing but
// record how it was started, as one JSON line appended to programs.log in
// the machine folder: its file name and full path, its command line and
// arguments, its working folder, its user, its session, and the handles it
// inherited with the kind of each ("file", "mapping", ...) and, for a
// mapping, the text it begins with. It ends with 0.
#include <sys/file.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "shellapi.h"
#include "win32/json_text.h"
#include "shlwapi.h"
#include "windows.h"
#include "ztp_platform_machine.h"
#include "ztp_platform_paths.h"
#include "ztp_platform_sessions.h"

namespace {

std::string Json(const std::u16string& text) { return ztp_platform::JsonString(text); }

std::string HandleJson(HANDLE handle) {
  std::string out = "{\"value\":" + std::to_string(reinterpret_cast<uintptr_t>(handle));
  if (const void* view = MapViewOfFile(handle, FILE_MAP_READ, 0, 0, 0)) {
    // The text a block begins with, UTF-16 up to its terminator (at most 260).
    const auto* text = static_cast<const char16_t*>(view);
    size_t n = 0;
    while (n < 260 && text[n]) ++n;
    out += ",\"kind\":\"mapping\",\"text\":" + Json(std::u16string(text, n));
    UnmapViewOfFile(view);
  } else {
    out += ",\"kind\":\"file\"";
  }
  return out + "}";
}

}  // namespace

int main() {
  const LPCWSTR line = GetCommandLineW();
  WCHAR path[MAX_PATH] = {};
  GetModuleFileNameW(nullptr, path, MAX_PATH);
  std::string record = "{\"commandLine\":" + Json(line) + ",\"arguments\":[";
  int count = 0;
  if (LPWSTR* argv = CommandLineToArgvW(line, &count)) {
    for (int i = 0; i < count; ++i) record += (i ? "," : "") + Json(argv[i]);
    LocalFree(argv);
  }
  char folder[4096] = {};
  DWORD session = 0;
  ProcessIdToSessionId(GetCurrentProcessId(), &session);
  record += "],\"program\":" + Json(PathFindFileNameW(path)) + ",\"path\":" + Json(path) +
            ",\"folder\":" + Json(ztp_platform::WindowsPathOf(::getcwd(folder, sizeof folder) ? folder : "")) +
            ",\"uid\":" + std::to_string(::geteuid()) + ",\"session\":" + std::to_string(session) + ",\"handles\":[";
  bool first = true;
  for (HANDLE handle : ztp_platform::InheritedHandles()) {
    record += (first ? "" : ",") + HandleJson(handle);
    first = false;
  }
  record += "]}\n";
  const std::string machine = ztp_platform::MachineFolder();
  if (machine.empty()) return 0;
  if (FILE* log = std::fopen((machine + "/programs.log").c_str(), "a")) {
    ::flock(::fileno(log), LOCK_EX);
    std::fputs(record.c_str(), log);
    std::fclose(log);
  }
  return 0;
}
