// reg.exe: reads and writes registry values of the machine from a command
// line, as Windows's own does for the forms below. Keys are named with
// their root's full or short name (HKEY_LOCAL_MACHINE or HKLM, HKCU, HKU,
// HKCR, HKCC).
//
//   reg add KEY [/v NAME | /ve] [/t REG_SZ|REG_EXPAND_SZ|REG_DWORD] [/d DATA] [/f]
//   reg query KEY [/v NAME | /ve]
//   reg delete KEY [/v NAME | /ve] [/f]      (without /v or /ve: the key)
//
// A DWORD's data is decimal or 0x-hexadecimal. It ends with 0, or with 1
// after an "ERROR: " line on standard error.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "shellapi.h"
#include "windows.h"
#include "ztp_platform_paths.h"

namespace {

std::string Utf8(const std::u16string& text) { return ztp_platform::WideToUtf8(text.data(), text.size()); }

int Fail(const std::string& message) {
  std::fprintf(stderr, "ERROR: %s\n", message.c_str());
  return 1;
}

std::u16string Upper(std::u16string text) {
  for (char16_t& c : text) {
    if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - u'a' + u'A');
  }
  return text;
}

struct RootName {
  const char16_t* full;
  const char16_t* shortName;
  HKEY key;
};

const RootName kRoots[] = {
    {u"HKEY_LOCAL_MACHINE", u"HKLM", HKEY_LOCAL_MACHINE}, {u"HKEY_CURRENT_USER", u"HKCU", HKEY_CURRENT_USER},
    {u"HKEY_USERS", u"HKU", HKEY_USERS},                  {u"HKEY_CLASSES_ROOT", u"HKCR", HKEY_CLASSES_ROOT},
    {u"HKEY_CURRENT_CONFIG", u"HKCC", HKEY_CURRENT_CONFIG},
};

// The root and the rest of a key name; null root when it names none.
const RootName* SplitKey(const std::u16string& name, std::u16string* subKey) {
  const size_t slash = name.find(u'\\');
  const std::u16string first = Upper(name.substr(0, slash));
  for (const RootName& root : kRoots) {
    if (first == root.full || first == root.shortName) {
      *subKey = slash == std::u16string::npos ? std::u16string() : name.substr(slash + 1);
      return &root;
    }
  }
  return nullptr;
}

struct Request {
  std::u16string operation, key, value, type = u"REG_SZ", data;
  bool named = false;  // /v or /ve was given
};

bool Parse(int count, LPWSTR* argv, Request* request, std::string* problem) {
  if (count < 3) {
    *problem = "Invalid syntax. Type \"reg add|query|delete KEY [/v NAME | /ve] [/t TYPE] [/d DATA] [/f]\".";
    return false;
  }
  request->operation = Upper(argv[1]);
  request->key = argv[2];
  for (int i = 3; i < count; ++i) {
    const std::u16string option = Upper(argv[i]);
    const bool hasNext = i + 1 < count;
    if (option == u"/V" && hasNext) {
      request->value = argv[++i];
      request->named = true;
    } else if (option == u"/VE") {
      request->value.clear();
      request->named = true;
    } else if (option == u"/T" && hasNext) {
      request->type = Upper(argv[++i]);
    } else if (option == u"/D" && hasNext) {
      request->data = argv[++i];
    } else if (option != u"/F") {
      *problem = "Invalid syntax: " + Utf8(argv[i]) + ".";
      return false;
    }
  }
  return true;
}

int Add(HKEY root, const std::u16string& subKey, const Request& request) {
  HKEY key = nullptr;
  LSTATUS status = RegCreateKeyExW(root, subKey.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_WRITE, nullptr,
                                   &key, nullptr);
  if (status != ERROR_SUCCESS) return Fail("The key cannot be created (error " + std::to_string(status) + ").");
  if (request.named || !request.data.empty()) {
    if (request.type == u"REG_DWORD") {
      char* end = nullptr;
      const std::string text = Utf8(request.data);
      const unsigned long number = std::strtoul(text.c_str(), &end, 0);
      if (text.empty() || *end || number > 0xFFFFFFFFul) {
        RegCloseKey(key);
        return Fail("Invalid DWORD data: " + text + ".");
      }
      const DWORD dword = static_cast<DWORD>(number);
      status = RegSetValueExW(key, request.value.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&dword),
                              sizeof dword);
    } else if (request.type == u"REG_SZ" || request.type == u"REG_EXPAND_SZ") {
      status = RegSetValueExW(key, request.value.c_str(), 0, request.type == u"REG_SZ" ? REG_SZ : REG_EXPAND_SZ,
                              reinterpret_cast<const BYTE*>(request.data.c_str()),
                              static_cast<DWORD>((request.data.size() + 1) * sizeof(char16_t)));
    } else {
      RegCloseKey(key);
      return Fail("Unsupported type: " + Utf8(request.type) + ".");
    }
  }
  RegCloseKey(key);
  if (status != ERROR_SUCCESS) return Fail("The value cannot be set (error " + std::to_string(status) + ").");
  std::puts("The operation completed successfully.");
  return 0;
}

int Query(HKEY root, const std::u16string& subKey, const Request& request) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(root, subKey.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) {
    return Fail("The system was unable to find the specified registry key or value.");
  }
  DWORD type = 0, size = 0;
  LSTATUS status = RegQueryValueExW(key, request.value.c_str(), nullptr, &type, nullptr, &size);
  std::vector<BYTE> data(size + sizeof(char16_t), 0);
  if (status == ERROR_SUCCESS) status = RegQueryValueExW(key, request.value.c_str(), nullptr, &type, data.data(), &size);
  RegCloseKey(key);
  if (status != ERROR_SUCCESS) return Fail("The system was unable to find the specified registry key or value.");
  std::string shown;
  const char* typeName = "REG_BINARY";
  if (type == REG_DWORD && size == sizeof(DWORD)) {
    DWORD dword = 0;
    std::memcpy(&dword, data.data(), sizeof dword);
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%x", dword);
    shown = hex;
    typeName = "REG_DWORD";
  } else if (type == REG_SZ || type == REG_EXPAND_SZ) {
    shown = Utf8(reinterpret_cast<const char16_t*>(data.data()));
    typeName = type == REG_SZ ? "REG_SZ" : "REG_EXPAND_SZ";
  } else {
    for (DWORD i = 0; i < size; ++i) {
      char hex[4];
      std::snprintf(hex, sizeof hex, "%02X", data[i]);
      shown += hex;
    }
  }
  std::printf("\n%s\n    %s    %s    %s\n\n", Utf8(request.key).c_str(),
              request.value.empty() ? "(Default)" : Utf8(request.value).c_str(), typeName, shown.c_str());
  return 0;
}

int Delete(HKEY root, const std::u16string& subKey, const Request& request) {
  if (!request.named) {
    if (RegDeleteTreeW(root, subKey.c_str()) != ERROR_SUCCESS) {
      return Fail("The system was unable to find the specified registry key or value.");
    }
  } else {
    HKEY key = nullptr;
    if (RegOpenKeyExW(root, subKey.c_str(), 0, KEY_SET_VALUE, &key) != ERROR_SUCCESS) {
      return Fail("The system was unable to find the specified registry key or value.");
    }
    const LSTATUS status = RegDeleteValueW(key, request.value.c_str());
    RegCloseKey(key);
    if (status != ERROR_SUCCESS) return Fail("The system was unable to find the specified registry key or value.");
  }
  std::puts("The operation completed successfully.");
  return 0;
}

}  // namespace

int main() {
  int count = 0;
  LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &count);
  if (!argv) return Fail("The command line cannot be read.");
  Request request;
  std::string problem;
  const bool parsed = Parse(count, argv, &request, &problem);
  LocalFree(argv);
  if (!parsed) return Fail(problem);
  std::u16string subKey;
  const RootName* root = SplitKey(request.key, &subKey);
  if (!root) return Fail("Invalid key name.");
  if (request.operation == u"ADD") return Add(root->key, subKey, request);
  if (request.operation == u"QUERY") return Query(root->key, subKey, request);
  if (request.operation == u"DELETE") return Delete(root->key, subKey, request);
  return Fail("Invalid operation: " + Utf8(request.operation) + ".");
}
