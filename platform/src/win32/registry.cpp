// The registry over hive files of the machine folder.
//
// A hive file is text: a header line, then each key as "[path]" followed by
// its values as "name=type:hex bytes". Paths and names are UTF-8 with '%',
// '[', ']', '=' and control bytes written as %XX. Every call reads the hive
// afresh; a change is made under the hive's lock file and written to a new
// file that replaces the old one, so a reader always sees a whole hive.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <unicode/uchar.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "win32/handles.h"
#include "win32/user_sids.h"
#include "windows.h"
#include "winreg.h"
#include "ztp_platform_machine.h"
#include "ztp_platform_paths.h"

namespace ztp_platform {
namespace {

constexpr const char* kHiveHeader = "ztp-registry-hive 1";
constexpr DWORD kDeleteRight = 0x00010000;  // DELETE
constexpr size_t kMaxNameLength = 255;

enum class Root { kLocalMachine, kUsers, kClassesRoot, kCurrentConfig };

struct Value {
  std::u16string name;
  DWORD type = REG_NONE;
  std::string bytes;
};

struct Key {
  std::u16string path;  // as created, "" for the hive's root
  std::vector<Value> values;
};

std::u16string Fold(std::u16string_view text) {
  std::u16string out(text);
  for (char16_t& c : out) {
    if (c < 0x80) {
      if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - u'a' + u'A');
    } else if (c < 0xD800 || c > 0xDFFF) {
      c = static_cast<char16_t>(u_toupper(c));
    }
  }
  return out;
}

bool SameName(std::u16string_view a, std::u16string_view b) {
  return a.size() == b.size() && Fold(a) == Fold(b);
}

// A hive: its keys by folded path.
using Hive = std::map<std::u16string, Key>;

// ---------------------------------------------------------------- hive files

std::string Escape(const std::u16string& text) {
  const std::string utf8 = WideToUtf8(text.data(), text.size());
  std::string out;
  for (unsigned char c : utf8) {
    if (c < 0x20 || c == 0x7F || c == '%' || c == '[' || c == ']' || c == '=') {
      char buf[4];
      std::snprintf(buf, sizeof buf, "%%%02X", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool Unescape(std::string_view text, std::u16string* out) {
  std::string bytes;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      bytes += text[i];
      continue;
    }
    if (i + 2 >= text.size()) return false;
    const int hi = HexDigit(text[i + 1]), lo = HexDigit(text[i + 2]);
    if (hi < 0 || lo < 0) return false;
    bytes += static_cast<char>(hi * 16 + lo);
    i += 2;
  }
  *out = Utf8ToWide(bytes);
  return true;
}

bool DecodeHex(std::string_view text, std::string* out) {
  if (text.size() % 2) return false;
  out->clear();
  for (size_t i = 0; i < text.size(); i += 2) {
    const int hi = HexDigit(text[i]), lo = HexDigit(text[i + 1]);
    if (hi < 0 || lo < 0) return false;
    *out += static_cast<char>(hi * 16 + lo);
  }
  return true;
}

// No hive the system keeps comes near this size: a larger file, or one that
// is not a regular file (a device, a pipe, a folder), is taken for a damaged
// hive, so that a file that never ends is never read to its end.
constexpr off_t kMaxHiveSize = 64 << 20;

// The bytes of a hive file; nullopt when it does not exist, or (damaged set)
// when it cannot be read or is not a regular file of at most kMaxHiveSize
// bytes.
std::optional<std::string> ReadHiveBytes(const std::string& file, bool* damaged) {
  // Non-blocking, so that opening a pipe nobody writes to does not wait.
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    *damaged = errno != ENOENT;
    return std::nullopt;
  }
  std::optional<std::string> bytes;
  struct stat info;
  if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size <= kMaxHiveSize) {
    // Read to the end, but never past the limit: a file that grew meanwhile
    // is refused too.
    std::string read;
    read.reserve(static_cast<size_t>(info.st_size));
    char piece[64 * 1024];
    while (read.size() <= static_cast<size_t>(kMaxHiveSize)) {
      const ssize_t n = ::read(fd, piece, sizeof piece);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) break;
      if (n == 0) {
        bytes = std::move(read);
        break;
      }
      read.append(piece, static_cast<size_t>(n));
    }
  }
  ::close(fd);
  *damaged = !bytes;
  return bytes;
}

// Reads a hive file; nullopt when it does not exist, or (damaged set) when
// it is not a hive. A line that does not parse is skipped: one damaged value
// does not take the hive's other values with it.
std::optional<Hive> ReadHive(const std::string& file, bool* damaged = nullptr) {
  bool unreadable = false;
  std::optional<std::string> bytes = ReadHiveBytes(file, &unreadable);
  if (damaged) *damaged = unreadable;
  if (!bytes) return std::nullopt;
  std::istringstream in(std::move(*bytes));
  std::string line;
  if (!std::getline(in, line) || line != kHiveHeader) {
    if (damaged) *damaged = true;
    return std::nullopt;
  }
  Hive hive;
  Key* current = nullptr;
  while (std::getline(in, line)) {
    if (line.size() >= 2 && line.front() == '[' && line.back() == ']') {
      std::u16string path;
      current = nullptr;
      if (!Unescape(std::string_view(line).substr(1, line.size() - 2), &path)) continue;
      Key& key = hive[Fold(path)];
      key.path = path;
      current = &key;
      continue;
    }
    const size_t equals = line.find('=');
    const size_t colon = equals == std::string::npos ? std::string::npos : line.find(':', equals);
    if (!current || colon == std::string::npos) continue;
    Value value;
    char* end = nullptr;
    const std::string type = line.substr(equals + 1, colon - equals - 1);
    value.type = static_cast<DWORD>(std::strtoul(type.c_str(), &end, 10));
    if (type.empty() || *end || !Unescape(std::string_view(line).substr(0, equals), &value.name) ||
        !DecodeHex(std::string_view(line).substr(colon + 1), &value.bytes)) {
      continue;
    }
    current->values.push_back(std::move(value));
  }
  if (hive.find(u"") == hive.end()) hive[u""] = Key{};
  return hive;
}

bool WriteHive(const std::string& file, const Hive& hive) {
  static std::atomic<unsigned> counter{0};
  const std::string temp = file + ".new." + std::to_string(::getpid()) + "." + std::to_string(counter++);
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    if (!out) return false;
    out << kHiveHeader << '\n';
    for (const auto& [folded, key] : hive) {
      out << '[' << Escape(key.path) << "]\n";
      for (const Value& value : key.values) {
        out << Escape(value.name) << '=' << value.type << ':';
        static const char* digits = "0123456789abcdef";
        for (unsigned char b : value.bytes) out << digits[b >> 4] << digits[b & 15];
        out << '\n';
      }
    }
    out.flush();
    // A hive read back as damaged would lose every key: never write one.
    if (!out || out.tellp() > kMaxHiveSize) {
      ::unlink(temp.c_str());
      return false;
    }
  }
  if (::rename(temp.c_str(), file.c_str()) != 0) {
    ::unlink(temp.c_str());
    return false;
  }
  return true;
}

// Holds a hive's lock file for one change.
class HiveLock {
 public:
  explicit HiveLock(const std::string& file) {
    fd_ = ::open((file + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd_ >= 0 && ::flock(fd_, LOCK_EX) != 0) {
      ::close(fd_);
      fd_ = -1;
    }
  }
  ~HiveLock() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool locked() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

// ---------------------------------------------------------------- key paths

std::vector<std::u16string> Components(std::u16string_view path) {
  std::vector<std::u16string> out;
  size_t start = 0;
  while (start < path.size()) {
    size_t end = path.find(u'\\', start);
    if (end == std::u16string_view::npos) end = path.size();
    out.emplace_back(path.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

std::u16string Join(const std::vector<std::u16string>& components, size_t first = 0) {
  std::u16string out;
  for (size_t i = first; i < components.size(); ++i) {
    if (i > first) out += u'\\';
    out += components[i];
  }
  return out;
}

// A key: its root, and its path below the root as components.
struct KeyName {
  Root root = Root::kLocalMachine;
  std::vector<std::u16string> components;
};

// What the 32-bit view finds in place of a key.
void RedirectTo32BitView(KeyName* name) {
  auto& c = name->components;
  if (name->root == Root::kLocalMachine && c.size() >= 2 && SameName(c[0], u"Software") &&
      !SameName(c[1], u"WOW6432Node")) {
    c.insert(c.begin() + 1, u"WOW6432Node");
  } else if (name->root == Root::kClassesRoot && !c.empty() && !SameName(c[0], u"WOW6432Node")) {
    c.insert(c.begin(), u"WOW6432Node");
  }
}

// A hive file name for a key name under HKEY_USERS: letters, digits and
// '-' kept, everything else as %XXXX, so no name reaches outside the folder.
std::string UserHiveFileName(const std::u16string& name) {
  std::string out;
  for (char16_t c : Fold(name)) {
    if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-') {
      out += static_cast<char>(c);
    } else {
      char buf[8];
      std::snprintf(buf, sizeof buf, "%%%04X", static_cast<unsigned>(c));
      out += buf;
    }
  }
  return out + ".hive";
}

// Where a key lives: the hive file and the key's path in it. The key
// HKEY_USERS itself lives in no hive.
struct Place {
  std::string file;  // empty without a machine folder
  std::u16string path;
  bool usersRoot = false;
  bool alwaysExists = false;  // the hive exists without its file
};

Place PlaceOf(const KeyName& name) {
  Place place;
  const std::string folder = MachineFolder();
  const std::string registry = folder.empty() ? std::string() : folder + "/registry";
  const char* hive = nullptr;
  switch (name.root) {
    case Root::kLocalMachine: hive = "HKLM"; break;
    case Root::kClassesRoot: hive = "HKCR"; break;
    case Root::kCurrentConfig: hive = "HKCC"; break;
    case Root::kUsers:
      if (name.components.empty()) {
        place.usersRoot = true;
        return place;
      }
      if (!registry.empty()) place.file = registry + "/HKU/" + UserHiveFileName(name.components[0]);
      place.path = Join(name.components, 1);
      return place;
  }
  if (!registry.empty()) place.file = registry + "/" + hive + ".hive";
  place.path = Join(name.components);
  place.alwaysExists = true;
  return place;
}

std::optional<Hive> LoadHive(const Place& place) {
  if (!place.file.empty()) {
    if (auto hive = ReadHive(place.file)) return hive;
  }
  if (place.alwaysExists) return Hive{{u"", Key{}}};
  return std::nullopt;
}

bool KeyExists(const KeyName& name) {
  const Place place = PlaceOf(name);
  if (place.usersRoot) return true;
  auto hive = LoadHive(place);
  return hive && hive->count(Fold(place.path));
}

// The folders a hive file goes in, made when missing.
bool EnsureHiveFolder(const std::string& file) {
  const std::string folder = MachineFolder();
  if (folder.empty()) return false;
  const std::string registry = folder + "/registry";
  if (::mkdir(registry.c_str(), 0755) != 0 && errno != EEXIST) return false;
  const std::string users = registry + "/HKU";
  if (file.rfind(users + "/", 0) == 0 && ::mkdir(users.c_str(), 0755) != 0 && errno != EEXIST) return false;
  return true;
}

// Runs change on the key's hive under its lock and writes the hive back.
// The change answers a status; nothing is written unless it succeeds.
template <class Change>
LSTATUS ChangeHive(const Place& place, bool createHive, Change change) {
  if (place.usersRoot || place.file.empty()) return ERROR_ACCESS_DENIED;
  if (!EnsureHiveFolder(place.file)) return ERROR_ACCESS_DENIED;
  HiveLock lock(place.file);
  if (!lock.locked()) return ERROR_ACCESS_DENIED;
  // A file that is not a hive is never written over.
  bool damaged = false;
  std::optional<Hive> hive = ReadHive(place.file, &damaged);
  if (damaged) return ERROR_BADDB;
  if (!hive && place.alwaysExists) hive = Hive{{u"", Key{}}};
  if (!hive) {
    if (!createHive) return ERROR_KEY_DELETED;
    hive = Hive{{u"", Key{}}};
  }
  const LSTATUS status = change(*hive);
  if (status != ERROR_SUCCESS) return status;
  return WriteHive(place.file, *hive) ? ERROR_SUCCESS : ERROR_WRITE_FAULT;
}

// ---------------------------------------------------------------- key handles

class RegistryKeyObject : public KernelObject {
 public:
  KeyName name;
  REGSAM access = 0;
  bool view32 = false;
};

bool IsPredefined(HKEY key, Root* root, std::u16string* userSid) {
  const auto value = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(key));
  switch (value) {
    case 0x80000000u: *root = Root::kClassesRoot; return true;
    case 0x80000001u:
      *root = Root::kUsers;
      *userSid = UserSidString(::geteuid());  // the calling thread's identity
      return true;
    case 0x80000002u: *root = Root::kLocalMachine; return true;
    case 0x80000003u: *root = Root::kUsers; return true;
    case 0x80000005u: *root = Root::kCurrentConfig; return true;
    default: return false;
  }
}

// The key a handle and a subkey path name, with the rights of the handle.
LSTATUS ResolveKey(HKEY key, LPCWSTR subKey, REGSAM desired, KeyName* name, REGSAM* access,
                   bool* view32) {
  Root root;
  std::u16string userSid;
  if (IsPredefined(key, &root, &userSid)) {
    name->root = root;
    name->components.clear();
    if (!userSid.empty()) name->components.push_back(userSid);
    *access = KEY_ALL_ACCESS;
    *view32 = false;
  } else {
    auto object = LookupHandle<RegistryKeyObject>(key);
    if (!object) return ERROR_INVALID_HANDLE;
    *name = object->name;
    *access = object->access;
    *view32 = object->view32;
  }
  if (desired & KEY_WOW64_32KEY) *view32 = true;
  if (desired & KEY_WOW64_64KEY) *view32 = false;
  const std::u16string_view sub(subKey ? subKey : u"", WideLength(subKey));
  if (!sub.empty()) {
    if (sub.front() == u'\\') return ERROR_BAD_PATHNAME;
    std::vector<std::u16string> parts = Components(sub);
    for (const std::u16string& part : parts) {
      if (part.empty()) return ERROR_BAD_PATHNAME;
      if (part.size() > kMaxNameLength) return ERROR_INVALID_PARAMETER;
      name->components.push_back(part);
    }
  }
  if (*view32) RedirectTo32BitView(name);
  return ERROR_SUCCESS;
}

HKEY NewKeyHandle(const KeyName& name, REGSAM desired, bool view32) {
  auto object = std::make_shared<RegistryKeyObject>();
  object->name = name;
  object->access = desired & ~(KEY_WOW64_32KEY | KEY_WOW64_64KEY);
  object->view32 = view32;
  return reinterpret_cast<HKEY>(InsertHandle(std::move(object)));
}

// The open key behind a handle, for a value operation that needs right.
LSTATUS KeyForValues(HKEY key, REGSAM right, KeyName* name) {
  REGSAM access = 0;
  bool view32 = false;
  const LSTATUS status = ResolveKey(key, nullptr, 0, name, &access, &view32);
  if (status != ERROR_SUCCESS) return status;
  if ((access & right) != right) return ERROR_ACCESS_DENIED;
  return ERROR_SUCCESS;
}

Value* FindValue(Key& key, std::u16string_view name) {
  for (Value& value : key.values) {
    if (SameName(value.name, name)) return &value;
  }
  return nullptr;
}

// Makes the key and the keys above it in its hive.
void CreateKeyPath(Hive& hive, const std::u16string& path) {
  const std::vector<std::u16string> parts = Components(path);
  std::u16string prefix;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i) prefix += u'\\';
    prefix += parts[i];
    Key& key = hive[Fold(prefix)];
    if (key.path.empty()) key.path = prefix;
  }
}

}  // namespace
}  // namespace ztp_platform

using namespace ztp_platform;

LSTATUS RegOpenKeyExW(HKEY key, LPCWSTR subKey, DWORD, REGSAM desired, PHKEY result) {
  if (!result) return ERROR_INVALID_PARAMETER;
  *result = nullptr;
  KeyName name;
  REGSAM access = 0;
  bool view32 = false;
  const LSTATUS status = ResolveKey(key, subKey, desired, &name, &access, &view32);
  if (status != ERROR_SUCCESS) return status;
  if (!KeyExists(name)) return ERROR_FILE_NOT_FOUND;
  *result = NewKeyHandle(name, desired, view32);
  return ERROR_SUCCESS;
}

LSTATUS RegCreateKeyExW(HKEY key, LPCWSTR subKey, DWORD, LPWSTR, DWORD, REGSAM desired,
                        LPSECURITY_ATTRIBUTES, PHKEY result, LPDWORD disposition) {
  if (!result) return ERROR_INVALID_PARAMETER;
  *result = nullptr;
  KeyName name;
  REGSAM access = 0;
  bool view32 = false;
  LSTATUS status = ResolveKey(key, subKey, desired, &name, &access, &view32);
  if (status != ERROR_SUCCESS) return status;
  bool created = false;
  if (!KeyExists(name)) {
    if ((access & KEY_CREATE_SUB_KEY) != KEY_CREATE_SUB_KEY) return ERROR_ACCESS_DENIED;
    const Place place = PlaceOf(name);
    status = ChangeHive(place, true, [&](Hive& hive) {
      created = !hive.count(Fold(place.path));
      CreateKeyPath(hive, place.path);
      return static_cast<LSTATUS>(ERROR_SUCCESS);
    });
    if (status != ERROR_SUCCESS) return status;
  }
  if (disposition) *disposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
  *result = NewKeyHandle(name, desired, view32);
  return ERROR_SUCCESS;
}

LSTATUS RegCloseKey(HKEY key) {
  Root root;
  std::u16string sid;
  if (IsPredefined(key, &root, &sid)) return ERROR_SUCCESS;
  if (!LookupHandle<RegistryKeyObject>(key)) return ERROR_INVALID_HANDLE;
  RemoveHandle(key);
  return ERROR_SUCCESS;
}

LSTATUS RegOpenCurrentUser(REGSAM desired, PHKEY result) {
  return RegOpenKeyExW(HKEY_CURRENT_USER, nullptr, 0, desired, result);
}

LSTATUS RegQueryValueExW(HKEY key, LPCWSTR valueName, LPDWORD reserved, LPDWORD type, LPBYTE data,
                         LPDWORD dataSize) {
  if (reserved || (data && !dataSize)) return ERROR_INVALID_PARAMETER;
  KeyName name;
  LSTATUS status = KeyForValues(key, KEY_QUERY_VALUE, &name);
  if (status != ERROR_SUCCESS) return status;
  const Place place = PlaceOf(name);
  if (place.usersRoot) return ERROR_FILE_NOT_FOUND;
  std::optional<Hive> hive = LoadHive(place);
  auto it = hive ? hive->find(Fold(place.path)) : Hive::iterator();
  if (!hive || it == hive->end()) return ERROR_KEY_DELETED;
  const Value* value = FindValue(it->second, std::u16string_view(valueName ? valueName : u"", WideLength(valueName)));
  if (!value) return ERROR_FILE_NOT_FOUND;
  const DWORD size = static_cast<DWORD>(value->bytes.size());
  if (type) *type = value->type;
  if (data) {
    if (*dataSize < size) {
      *dataSize = size;
      return ERROR_MORE_DATA;
    }
    std::memcpy(data, value->bytes.data(), size);
  }
  if (dataSize) *dataSize = size;
  return ERROR_SUCCESS;
}

LSTATUS RegSetValueExW(HKEY key, LPCWSTR valueName, DWORD reserved, DWORD type, const BYTE* data,
                       DWORD dataSize) {
  if (reserved || (!data && dataSize)) return ERROR_INVALID_PARAMETER;
  KeyName name;
  LSTATUS status = KeyForValues(key, KEY_SET_VALUE, &name);
  if (status != ERROR_SUCCESS) return status;
  const std::u16string valueText(valueName ? valueName : u"", WideLength(valueName));
  if (valueText.size() > 16383) return ERROR_INVALID_PARAMETER;
  const Place place = PlaceOf(name);
  return ChangeHive(place, false, [&](Hive& hive) -> LSTATUS {
    auto it = hive.find(Fold(place.path));
    if (it == hive.end()) return ERROR_KEY_DELETED;
    Value* value = FindValue(it->second, valueText);
    if (!value) {
      it->second.values.push_back(Value{valueText, REG_NONE, {}});
      value = &it->second.values.back();
    }
    value->type = type;
    value->bytes.assign(reinterpret_cast<const char*>(data), dataSize);
    return ERROR_SUCCESS;
  });
}

LSTATUS RegDeleteValueW(HKEY key, LPCWSTR valueName) {
  KeyName name;
  LSTATUS status = KeyForValues(key, KEY_SET_VALUE, &name);
  if (status != ERROR_SUCCESS) return status;
  const std::u16string_view valueText(valueName ? valueName : u"", WideLength(valueName));
  const Place place = PlaceOf(name);
  return ChangeHive(place, false, [&](Hive& hive) -> LSTATUS {
    auto it = hive.find(Fold(place.path));
    if (it == hive.end()) return ERROR_KEY_DELETED;
    auto& values = it->second.values;
    for (auto v = values.begin(); v != values.end(); ++v) {
      if (!SameName(v->name, valueText)) continue;
      values.erase(v);
      return ERROR_SUCCESS;
    }
    return ERROR_FILE_NOT_FOUND;
  });
}

LSTATUS RegDeleteTreeW(HKEY key, LPCWSTR subKey) {
  KeyName name;
  REGSAM access = 0;
  bool view32 = false;
  LSTATUS status = ResolveKey(key, subKey, 0, &name, &access, &view32);
  if (status != ERROR_SUCCESS) return status;
  if ((access & (kDeleteRight | KEY_ENUMERATE_SUB_KEYS | KEY_QUERY_VALUE)) !=
      (kDeleteRight | KEY_ENUMERATE_SUB_KEYS | KEY_QUERY_VALUE)) {
    return ERROR_ACCESS_DENIED;
  }
  const Place place = PlaceOf(name);
  const bool wholeKey = subKey && *subKey;
  if (!KeyExists(name)) return ERROR_FILE_NOT_FOUND;
  // A user's whole hive: its file goes.
  if (wholeKey && name.root == Root::kUsers && name.components.size() == 1) {
    HiveLock lock(place.file);
    return lock.locked() && ::unlink(place.file.c_str()) == 0 ? ERROR_SUCCESS : ERROR_ACCESS_DENIED;
  }
  return ChangeHive(place, false, [&](Hive& hive) -> LSTATUS {
    const std::u16string folded = Fold(place.path);
    auto it = hive.find(folded);
    if (it == hive.end()) return ERROR_FILE_NOT_FOUND;
    const std::u16string below = folded.empty() ? folded : folded + u'\\';
    for (auto k = hive.begin(); k != hive.end();) {
      const bool under = k->first != folded && k->first.compare(0, below.size(), below) == 0;
      k = under ? hive.erase(k) : std::next(k);
    }
    if (wholeKey && !folded.empty()) {
      hive.erase(folded);
    } else {
      hive[folded].values.clear();
    }
    return ERROR_SUCCESS;
  });
}
