// The machine folder, named by ZTP_MACHINE_FOLDER.
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "ztp_platform_machine.h"

namespace ztp_platform {
namespace {
constexpr const char* kMachineFolderVariable = "ZTP_MACHINE_FOLDER";
}

std::string MachineFolder() {
  const char* folder = std::getenv(kMachineFolderVariable);
  if (!folder || folder[0] != '/') return {};
  std::string path(folder);
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

bool SetMachineFolder(const std::string& path) {
  if (path.empty()) return ::unsetenv(kMachineFolderVariable) == 0;
  if (path[0] != '/') return false;
  if (::mkdir(path.c_str(), 0755) != 0 && errno != EEXIST) return false;
  struct stat st;
  if (::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  return ::setenv(kMachineFolderVariable, path.c_str(), 1) == 0;
}

}  // namespace ztp_platform
