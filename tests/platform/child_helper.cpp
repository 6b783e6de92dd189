// A program the process tests start. It does what its arguments say and
// answers through its standard output and its exit code:
//   exit N | sleep MS N | args A... | uid | env NAME | fds | write HANDLE TEXT |
//   uidto HANDLE (its user id written to the handle) | cmdline (its command
//   line) | map HANDLE TEXT (TEXT written into the mapping's memory)
#include <dirent.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "windows.h"
#include "ztp_platform_paths.h"

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  const std::string mode = argv[1];
  if (mode == "exit" && argc > 2) ExitProcess(static_cast<UINT>(std::atoi(argv[2])));
  if (mode == "sleep" && argc > 3) {
    ::usleep(static_cast<useconds_t>(std::atoi(argv[2])) * 1000);
    return std::atoi(argv[3]);
  }
  if (mode == "args") {
    for (int i = 2; i < argc; ++i) std::printf("[%s]\n", argv[i]);
    return 0;
  }
  if (mode == "uid") {
    std::printf("%u\n", static_cast<unsigned>(::geteuid()));
    return 0;
  }
  if (mode == "env" && argc > 2) {
    const char* value = std::getenv(argv[2]);
    std::printf("%s\n", value ? value : "(unset)");
    return 0;
  }
  if (mode == "fds") {
    DIR* dir = ::opendir("/proc/self/fd");
    if (!dir) return 1;
    const int own = ::dirfd(dir);
    while (dirent* entry = ::readdir(dir)) {
      if (entry->d_name[0] == '.' || std::atoi(entry->d_name) == own) continue;
      std::printf("%s\n", entry->d_name);
    }
    ::closedir(dir);
    return 0;
  }
  if (mode == "write" && argc > 3) {
    HANDLE file = reinterpret_cast<HANDLE>(static_cast<uintptr_t>(std::strtoull(argv[2], nullptr, 16)));
    DWORD written = 0;
    const DWORD length = static_cast<DWORD>(std::strlen(argv[3]));
    return WriteFile(file, argv[3], length, &written, nullptr) && written == length ? 0 : 1;
  }
  if (mode == "uidto" && argc > 2) {
    HANDLE file = reinterpret_cast<HANDLE>(static_cast<uintptr_t>(std::strtoull(argv[2], nullptr, 16)));
    const std::string uid = std::to_string(::geteuid());
    DWORD written = 0;
    return WriteFile(file, uid.data(), static_cast<DWORD>(uid.size()), &written, nullptr) ? 0 : 1;
  }
  if (mode == "cmdline") {
    const LPCWSTR line = GetCommandLineW();
    std::printf("%s", ztp_platform::WideToUtf8(line, ztp_platform::WideLength(line)).c_str());
    return 0;
  }
  if (mode == "map" && argc > 3) {
    HANDLE mapping = reinterpret_cast<HANDLE>(static_cast<uintptr_t>(std::strtoull(argv[2], nullptr, 16)));
    void* view = MapViewOfFile(mapping, FILE_MAP_READ | FILE_MAP_WRITE, 0, 0, 0);
    if (!view) return static_cast<int>(GetLastError());
    std::strcpy(static_cast<char*>(view), argv[3]);
    return UnmapViewOfFile(view) ? 0 : 1;
  }
  return 2;
}
