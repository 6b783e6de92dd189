// The shell's path and URL functions (shlwapi.h).
#include <cstring>
#include <string>
#include <vector>

#include "shlobj.h"
#include "shlwapi.h"
#include "windows.h"
#include "ztp_platform_paths.h"

namespace {

bool IsSeparator(WCHAR c) { return c == u'\\' || c == u'/' || c == u':'; }

// Copies text (with its terminator) to out of *length characters, as the
// URL functions answer.
template <class Char>
HRESULT AnswerText(const std::basic_string<Char>& text, Char* out, DWORD* length, HRESULT found) {
  const DWORD needed = static_cast<DWORD>(text.size()) + 1;
  if (*length < needed) {
    *length = needed;
    return E_POINTER;
  }
  if (!out) return E_INVALIDARG;
  std::memcpy(out, text.c_str(), needed * sizeof(Char));
  *length = needed - 1;
  return found;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The parts of "scheme:[//[user[:password]@]host[:port]][path][?query][#fragment]".
struct UrlParts {
  std::u16string scheme, user, password, host, port, query;
  bool hasQuery = false;
};

bool IsSchemeChar(WCHAR c) {
  return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u'+' ||
         c == u'-' || c == u'.';
}

// False when the text has no scheme of at least two characters (a drive
// letter is not one).
bool SplitUrl(std::u16string_view url, UrlParts* parts) {
  const size_t colon = url.find(u':');
  if (colon == std::u16string_view::npos || colon < 2) return false;
  for (size_t i = 0; i < colon; ++i) {
    if (!IsSchemeChar(url[i])) return false;
  }
  parts->scheme = url.substr(0, colon);
  std::u16string_view rest = url.substr(colon + 1);
  const size_t hash = rest.find(u'#');
  if (hash != std::u16string_view::npos) rest = rest.substr(0, hash);
  const size_t question = rest.find(u'?');
  if (question != std::u16string_view::npos) {
    parts->hasQuery = true;
    parts->query = rest.substr(question + 1);
    rest = rest.substr(0, question);
  }
  if (rest.substr(0, 2) == u"//") {
    std::u16string_view authority = rest.substr(2);
    authority = authority.substr(0, authority.find(u'/'));
    const size_t at = authority.rfind(u'@');
    if (at != std::u16string_view::npos) {
      std::u16string_view login = authority.substr(0, at);
      authority = authority.substr(at + 1);
      const size_t split = login.find(u':');
      parts->user = login.substr(0, split);
      if (split != std::u16string_view::npos) parts->password = login.substr(split + 1);
    }
    const size_t port = authority.rfind(u':');
    parts->host = authority.substr(0, port);
    if (port != std::u16string_view::npos) parts->port = authority.substr(port + 1);
  }
  return true;
}

}  // namespace

BOOL PathUnquoteSpacesW(LPWSTR path) {
  if (!path) return FALSE;
  const size_t n = ztp_platform::WideLength(path);
  if (n < 2 || path[0] != u'"' || path[n - 1] != u'"') return FALSE;
  std::memmove(path, path + 1, (n - 2) * sizeof(WCHAR));
  path[n - 2] = 0;
  return TRUE;
}

LPWSTR PathFindFileNameW(LPCWSTR path) {
  if (!path) return nullptr;
  LPCWSTR name = path;
  for (LPCWSTR p = path; *p; ++p) {
    if (IsSeparator(*p) && p[1] && p[1] != u'\\' && p[1] != u'/') name = p + 1;
  }
  return const_cast<LPWSTR>(name);
}

void PathStripPathW(LPWSTR path) {
  if (!path) return;
  LPWSTR name = PathFindFileNameW(path);
  if (name != path) std::memmove(path, name, (ztp_platform::WideLength(name) + 1) * sizeof(WCHAR));
}

LPWSTR PathFindExtensionW(LPCWSTR path) {
  if (!path) return nullptr;
  LPCWSTR dot = nullptr;
  LPCWSTR p = PathFindFileNameW(path);
  for (; *p; ++p) {
    if (*p == u'.') dot = p;
    if (IsSeparator(*p)) dot = nullptr;  // a trailing separator ends no extension
  }
  return const_cast<LPWSTR>(dot ? dot : p);
}

BOOL PathRenameExtensionW(LPWSTR path, LPCWSTR extension) {
  if (!path || !extension) return FALSE;
  LPWSTR at = PathFindExtensionW(path);
  const size_t keep = static_cast<size_t>(at - path);
  const size_t added = ztp_platform::WideLength(extension);
  if (keep + added >= MAX_PATH) return FALSE;
  std::memcpy(at, extension, (added + 1) * sizeof(WCHAR));
  return TRUE;
}

HRESULT UrlGetPartW(LPCWSTR url, LPWSTR out, DWORD* length, DWORD part, DWORD flags) {
  if (!url || !length || *length == 0 || part < URL_PART_SCHEME || part > URL_PART_QUERY) {
    return E_INVALIDARG;
  }
  UrlParts parts;
  if (!SplitUrl(std::u16string_view(url, ztp_platform::WideLength(url)), &parts)) return E_FAIL;
  std::u16string text;
  bool found = true;
  switch (part) {
    case URL_PART_SCHEME: text = parts.scheme; break;
    case URL_PART_HOSTNAME: text = parts.host; break;
    case URL_PART_USERNAME: text = parts.user; break;
    case URL_PART_PASSWORD: text = parts.password; break;
    case URL_PART_PORT: text = parts.port; break;
    case URL_PART_QUERY:
      text = parts.query;
      found = parts.hasQuery;
      break;
  }
  found = found && !text.empty();
  if (found && (flags & URL_PARTFLAG_KEEPSCHEME) && part != URL_PART_SCHEME) {
    text = parts.scheme + u":" + text;
  }
  return AnswerText(text, out, length, found ? S_OK : S_FALSE);
}

HRESULT UrlUnescapeA(LPSTR url, LPSTR out, DWORD* length, DWORD flags) {
  if (!url) return E_INVALIDARG;
  const bool inPlace = (flags & URL_UNESCAPE_INPLACE) != 0;
  if (!inPlace && !length) return E_INVALIDARG;
  std::string text;
  bool decoding = true;
  for (const char* p = url; *p; ++p) {
    if ((flags & URL_DONT_UNESCAPE_EXTRA_INFO) && (*p == '?' || *p == '#')) decoding = false;
    int high, low;
    if (decoding && *p == '%' && (high = HexValue(p[1])) >= 0 && (low = HexValue(p[2])) >= 0) {
      text += static_cast<char>(high * 16 + low);
      p += 2;
    } else {
      text += *p;
    }
  }
  if (inPlace) {
    // Never longer than the original.
    std::memcpy(url, text.c_str(), text.size() + 1);
    return S_OK;
  }
  return AnswerText(text, out, length, S_OK);
}

namespace {

size_t Length(LPCWSTR text) { return ztp_platform::WideLength(text); }

bool IsDrivePath(std::u16string_view path) {
  return path.size() >= 2 && path[1] == u':' &&
         ((path[0] >= u'A' && path[0] <= u'Z') || (path[0] >= u'a' && path[0] <= u'z'));
}

// The root a path begins with: "X:\", "X:", "\\server\share\" or "\"; empty
// for a relative path.
size_t RootLength(std::u16string_view path) {
  if (IsDrivePath(path)) return path.size() > 2 && path[2] == u'\\' ? 3 : 2;
  if (path.substr(0, 2) == u"\\\\") {
    size_t end = path.find(u'\\', 2);
    if (end != std::u16string_view::npos) end = path.find(u'\\', end + 1);
    return end == std::u16string_view::npos ? path.size() : end + 1;
  }
  return !path.empty() && path[0] == u'\\' ? 1 : 0;
}

bool CopyOut(const std::u16string& text, LPWSTR out) {
  if (text.size() >= MAX_PATH) return false;
  std::memcpy(out, text.c_str(), (text.size() + 1) * sizeof(WCHAR));
  return true;
}

}  // namespace

BOOL PathQuoteSpacesW(LPWSTR path) {
  if (!path) return FALSE;
  const size_t n = Length(path);
  if (std::u16string_view(path, n).find(u' ') == std::u16string_view::npos || n + 2 >= MAX_PATH) return FALSE;
  std::memmove(path + 1, path, n * sizeof(WCHAR));
  path[0] = u'"';
  path[n + 1] = u'"';
  path[n + 2] = 0;
  return TRUE;
}

BOOL PathRemoveFileSpecW(LPWSTR path) {
  if (!path || !*path) return FALSE;
  const std::u16string_view text(path, Length(path));
  const size_t root = RootLength(text);
  const size_t separator = text.find_last_of(u'\\');
  size_t cut;
  if (separator == std::u16string_view::npos || separator + 1 <= root) {
    cut = root;  // only the root, or a name after it, stays
  } else {
    cut = separator;
  }
  if (cut >= text.size()) return FALSE;
  path[cut] = 0;
  return TRUE;
}

BOOL PathFileExistsW(LPCWSTR path) {
  return path && *path && GetFileAttributesW(path) != INVALID_FILE_ATTRIBUTES ? TRUE : FALSE;
}

BOOL PathCanonicalizeW(LPWSTR out, LPCWSTR path) {
  if (!out || !path) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const std::u16string_view text(path, Length(path));
  const size_t root = RootLength(text);
  std::vector<std::u16string_view> parts;
  size_t start = root;
  while (start <= text.size()) {
    size_t end = text.find(u'\\', start);
    if (end == std::u16string_view::npos) end = text.size();
    const std::u16string_view part = text.substr(start, end - start);
    if (part == u"..") {
      if (!parts.empty()) parts.pop_back();
    } else if (part != u"." && !part.empty()) {
      parts.push_back(part);
    }
    start = end + 1;
  }
  std::u16string result(text.substr(0, root));
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i) result += u'\\';
    result += parts[i];
  }
  if (!parts.empty() && text.size() > root && text.back() == u'\\') result += u'\\';
  if (!CopyOut(result, out)) {
    out[0] = 0;
    SetLastError(ERROR_FILENAME_EXCED_RANGE);
    return FALSE;
  }
  return TRUE;
}

LPWSTR PathCombineW(LPWSTR out, LPCWSTR directory, LPCWSTR file) {
  if (!out || (!directory && !file)) return nullptr;
  const std::u16string_view dir(directory ? directory : u"", Length(directory));
  const std::u16string_view name(file ? file : u"", Length(file));
  std::u16string joined;
  if (IsDrivePath(name) || name.substr(0, 2) == u"\\\\") {
    joined = name;
  } else if (!name.empty() && name[0] == u'\\') {
    joined = std::u16string(dir.substr(0, RootLength(dir)));
    if (!joined.empty() && joined.back() == u'\\') joined.pop_back();
    joined += name;
  } else {
    joined = dir;
    if (!joined.empty() && !name.empty() && joined.back() != u'\\') joined += u'\\';
    joined += name;
  }
  if (joined.size() >= MAX_PATH || !PathCanonicalizeW(out, joined.c_str())) {
    out[0] = 0;
    return nullptr;
  }
  return out;
}

LPWSTR PathFindNextComponentW(LPCWSTR path) {
  if (!path || !*path) return nullptr;
  while (*path && *path != u'\\') ++path;
  return const_cast<LPWSTR>(*path ? path + 1 : path);
}

BOOL StrToIntExW(LPCWSTR text, DWORD flags, int* value) {
  if (!text || !value) return FALSE;
  while (*text == u' ' || *text == u'\t') ++text;
  bool negative = false;
  if (*text == u'-' || *text == u'+') negative = *text++ == u'-';
  uint32_t result = 0;
  bool digits = false;
  if ((flags & STIF_SUPPORT_HEX) && text[0] == u'0' && (text[1] == u'x' || text[1] == u'X')) {
    text += 2;
    for (int d; (d = *text < 0x80 ? HexValue(static_cast<char>(*text)) : -1) >= 0; ++text) {
      result = result * 16 + static_cast<uint32_t>(d);
      digits = true;
    }
  } else {
    for (; *text >= u'0' && *text <= u'9'; ++text) {
      result = result * 10 + static_cast<uint32_t>(*text - u'0');
      digits = true;
    }
  }
  if (!digits) return FALSE;
  *value = static_cast<int>(negative ? 0u - result : result);
  return TRUE;
}

BOOL PathYetAnotherMakeUniqueName(LPWSTR unique, LPCWSTR path, LPCWSTR shortName, LPCWSTR fileSpec) {
  if (!unique || !path || shortName || fileSpec) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  unique[0] = 0;
  const std::u16string whole(path, Length(path));
  if (!PathFileExistsW(whole.c_str())) return CopyOut(whole, unique) ? TRUE : FALSE;
  const size_t extension = static_cast<size_t>(PathFindExtensionW(whole.c_str()) - whole.c_str());
  const std::u16string stem = whole.substr(0, extension), tail = whole.substr(extension);
  for (int n = 2; n <= 9999; ++n) {
    const std::u16string candidate = stem + u" (" + ztp_platform::Utf8ToWide(std::to_string(n)) + u")" + tail;
    if (candidate.size() >= MAX_PATH) break;
    if (!PathFileExistsW(candidate.c_str())) return CopyOut(candidate, unique) ? TRUE : FALSE;
  }
  SetLastError(ERROR_FILE_EXISTS);
  return FALSE;
}
