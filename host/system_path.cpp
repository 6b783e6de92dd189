#include "host/system_path.h"

#include <algorithm>
#include <string_view>

#include "windows.h"

std::u16string BuildSystemPath() {
  char16_t folder[MAX_PATH];
  UINT length = GetSystemWow64DirectoryW(folder, MAX_PATH);
  if (length == 0 && GetLastError() == ERROR_CALL_NOT_IMPLEMENTED) length = GetSystemDirectoryW(folder, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return {};
  return std::u16string(folder, length);
}

bool IsFullPath(const char16_t* path) {
  if (!path) return false;
  const std::u16string_view text(path);
  auto isSeparator = [](char16_t c) { return c == u'\\' || c == u'/'; };
  auto isDriveLetter = [](char16_t c) { return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z'); };
  auto drivePath = [&](std::u16string_view p) {
    return p.size() >= 3 && isDriveLetter(p[0]) && p[1] == u':' && isSeparator(p[2]);
  };
  if (text.substr(0, 4) == u"\\\\?\\") return drivePath(text.substr(4));
  if (drivePath(text)) return true;
  if (text.substr(0, 2) == u"\\\\") {
    const size_t serverEnd = text.find(u'\\', 2);
    if (serverEnd == std::u16string_view::npos || serverEnd == 2) return false;
    const std::u16string_view server = text.substr(2, serverEnd - 2);
    if (server == u"." || server == u"?") return false;
    const size_t shareEnd = std::min(text.find(u'\\', serverEnd + 1), text.size());
    return shareEnd > serverEnd + 1;
  }
  // A path of this machine: "/tmp/a.pdf" is C:\tmp\a.pdf.
  return text.size() >= 2 && text[0] == u'/' && text[1] != u'/';
}
