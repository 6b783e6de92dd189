/*
 * Converts text between UTF-16 and UTF-8, and paths between their Windows and machine forms. Both
 * MachinePath functions first strip the prefix and drive and turn the backslashes, then redirect
 * the system folder; the order matters because the second step compares against forward slashes.
 * WindowsPathOf goes the other way but does not undo the system folder's redirection. Malformed
 * text does not fail a conversion: U+FFFD takes its place.
 */
#include <dlfcn.h>

#include <cctype>
#include <cstring>

#include "ztp_platform_paths.h"

namespace ztp_platform {

// Counts UTF-16 units, so a surrogate pair counts as two.
size_t WideLength(const WCHAR* text) {
  if (!text) return 0;
  size_t n = 0;
  while (text[n]) ++n;
  return n;
}

std::string WideToUtf8(const WCHAR* text, size_t length) {
  std::string out;
  out.reserve(length);
  for (size_t i = 0; i < length; ++i) {
    uint32_t c = text[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < length && text[i + 1] >= 0xDC00 &&
        text[i + 1] <= 0xDFFF) {
      // Joins a surrogate pair: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600, written as F0
      // 9F 98 80.
      c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = 0xFFFD;
    }
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

std::u16string Utf8ToWide(std::string_view text) {
  std::u16string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    unsigned char b = static_cast<unsigned char>(text[i]);
    uint32_t c = 0xFFFD;
    size_t extra = 0;
    // The smallest value this length may encode. It rejects overlong forms: C0 80 decodes to 0,
    // below 0x80, and becomes U+FFFD.
    uint32_t min = 0;
    if (b < 0x80) {
      c = b;
    } else if ((b & 0xE0) == 0xC0) {
      c = b & 0x1F, extra = 1, min = 0x80;
    } else if ((b & 0xF0) == 0xE0) {
      c = b & 0x0F, extra = 2, min = 0x800;
    } else if ((b & 0xF8) == 0xF0) {
      c = b & 0x07, extra = 3, min = 0x10000;
    }
    size_t used = 1;
    if (extra) {
      size_t k = 0;
      for (; k < extra && i + 1 + k < text.size(); ++k) {
        unsigned char t = static_cast<unsigned char>(text[i + 1 + k]);
        if ((t & 0xC0) != 0x80) break;
        c = (c << 6) | (t & 0x3F);
      }
      if (k == extra && c >= min && c <= 0x10FFFF && !(c >= 0xD800 && c <= 0xDFFF)) {
        used = 1 + extra;
      } else {
        c = 0xFFFD;
        // Skips the lead byte and the continuation bytes that were good, and resumes at the one
        // that broke the sequence: E2 82 41 gives U+FFFD and then "A".
        used = 1 + k;
      }
    } else if (b >= 0x80) {
      c = 0xFFFD;
    }
    if (c >= 0x10000) {
      c -= 0x10000;
      out += static_cast<char16_t>(0xD800 + (c >> 10));
      out += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
    } else {
      out += static_cast<char16_t>(c);
    }
    i += used;
  }
  return out;
}

namespace {

// "\\?\C:\data\a.txt" becomes "/data/a.txt" and a bare "C:" becomes "/". The drive letter is
// dropped, so every drive maps to the same tree.
std::string MapSeparatorsAndDrive(std::string_view path) {
  if (path.substr(0, 4) == "\\\\?\\") path.remove_prefix(4);
  if (path.size() >= 2 && path[1] == ':' &&
      ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'))) {
    path.remove_prefix(2);
    if (path.empty()) return "/";
  }
  std::string out(path);
  for (char& ch : out) {
    if (ch == '\\') ch = '/';
  }
  return out;
}

// A path below the system folder as the path of the platform's own
// program; others unchanged.
std::string MapSystemFolder(std::string path) {
  static const std::string kSystemFolder = "/windows/system32";
  std::string lower = path;
  for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  if (lower.compare(0, kSystemFolder.size(), kSystemFolder) != 0) return path;
  const std::string rest = lower.substr(kSystemFolder.size());
  // The match must end at a folder boundary, so "/windows/system32x" stays as it is. The
  // redirected rest is in lower case: "/Windows/System32/CMD.exe" ends in "/cmd.exe".
  if (!rest.empty() && rest[0] != '/') return path;
  return SystemProgramFolder() + rest;
}

}  // namespace

std::string MachinePathW(LPCWSTR path) {
  if (!path) return {};
  return MapSystemFolder(MapSeparatorsAndDrive(WideToUtf8(path, WideLength(path))));
}

// Takes the bytes as they are, without a code page conversion.
std::string MachinePathA(LPCSTR path) {
  if (!path) return {};
  return MapSystemFolder(MapSeparatorsAndDrive(path));
}

// Only absolute paths get a drive: "/tmp/a" becomes "C:\tmp\a", while "a/b" becomes "a\b".
std::u16string WindowsPathOf(std::string_view machinePath) {
  std::string windows = machinePath.empty() || machinePath[0] != '/' ? std::string() : "C:";
  for (char c : machinePath) windows += c == '/' ? '\\' : c;
  return Utf8ToWide(windows);
}

// The folder "system32" beside the library or program that holds this function, as dladdr reports
// it; empty when dladdr cannot tell.
std::string SystemProgramFolder() {
  Dl_info info{};
  if (!::dladdr(reinterpret_cast<void*>(&SystemProgramFolder), &info) || !info.dli_fname) return {};
  std::string library = info.dli_fname;
  const size_t slash = library.rfind('/');
  return (slash == std::string::npos ? std::string(".") : library.substr(0, slash)) + "/system32";
}

}  // namespace ztp_platform
