#include "win32/user_folders.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <vector>

#include "ztp_platform_machine.h"

namespace ztp_platform {
namespace {

// A folder that only its owner (this user or root) can change, so nobody
// else can move or replace what is in it.
bool TrustedParent(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  return (st.st_uid == ::geteuid() || st.st_uid == 0) && (st.st_mode & 022) == 0;
}

std::string HomeFolder() {
  std::vector<char> buffer(16384);
  struct passwd entry, *found = nullptr;
  if (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found || !found->pw_dir ||
      found->pw_dir[0] != '/') {
    return {};
  }
  return found->pw_dir;
}

}  // namespace

bool EnsurePrivateFolder(const std::string& path) {
  if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return false;
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() &&
         (st.st_mode & 077) == 0;
}

std::string EventFolder() {
  const std::string uid = std::to_string(::geteuid());
  if (const std::string machine = MachineFolder(); !machine.empty()) {
    // A folder every user may make their own folder in, and nobody may
    // take another's from.
    const std::string events = machine + "/events";
    if (::mkdir(events.c_str(), 01777) == 0) ::chmod(events.c_str(), 01777);
    struct stat st;
    if (::lstat(events.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) ||
        (st.st_uid != ::geteuid() && st.st_uid != 0) || ((st.st_mode & 002) && !(st.st_mode & S_ISVTX))) {
      return {};
    }
    return EnsurePrivateFolder(events + "/" + uid) ? events + "/" + uid : std::string();
  }
  const std::string runtime = "/run/user/" + uid;
  struct stat st;
  if (::lstat(runtime.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() &&
      (st.st_mode & 077) == 0 && EnsurePrivateFolder(runtime + "/ztp-events")) {
    return runtime + "/ztp-events";
  }
  const std::string home = HomeFolder();
  if (home.empty() || !TrustedParent(home)) return {};
  const std::string cache = (home == "/" ? "" : home) + "/.cache";
  if (::mkdir(cache.c_str(), 0700) != 0 && errno != EEXIST) return {};
  if (::lstat(cache.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() ||
      (st.st_mode & 022) != 0) {
    return {};
  }
  return EnsurePrivateFolder(cache + "/ztp-events") ? cache + "/ztp-events" : std::string();
}

std::string UserTempFolder() {
  std::string base = "/tmp";
  if (const char* env = std::getenv("TMPDIR"); env && env[0] == '/') {
    std::string dir(env);
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    struct stat st;
    if (dir.find('\\') == std::string::npos && ::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) base = dir;
  }
  if (base == "/") base.clear();
  const std::string uid = std::to_string(::geteuid());
  const std::string folder = base + "/ztp-" + uid;
  if (EnsurePrivateFolder(folder)) return folder;
  // The name is taken: a folder of this process's own, made once per base.
  static auto* mutex = new std::mutex;
  static auto* madeFor = new std::string;
  static auto* made = new std::string;
  std::lock_guard<std::mutex> lock(*mutex);
  if (*madeFor != base || made->empty() || !EnsurePrivateFolder(*made)) {
    std::string pattern = folder + "-XXXXXX";
    *made = ::mkdtemp(pattern.data()) ? pattern : std::string();
    *madeFor = base;
  }
  return *made;
}

}  // namespace ztp_platform
