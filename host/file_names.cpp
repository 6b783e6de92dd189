#include "host/file_names.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "common/utf16.h"
#include "shlwapi.h"
#include "windows.h"

namespace {

size_t Length(const char16_t* text) { return std::char_traits<char16_t>::length(text); }

char16_t Upper(char16_t c) { return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - u'a' + u'A') : c; }

// CON, PRN, AUX, NUL, COM0 to COM9, LPT0 to LPT9, in any case.
bool IsReservedDeviceName(std::u16string_view stem) {
  std::u16string upper;
  for (char16_t c : stem) upper += Upper(c);
  if (upper == u"CON" || upper == u"PRN" || upper == u"AUX" || upper == u"NUL") return true;
  return upper.size() == 4 && (upper.starts_with(u"COM") || upper.starts_with(u"LPT")) && upper[3] >= u'0' &&
         upper[3] <= u'9';
}

void TrimTrailingDotsAndSpaces(char16_t* name) {
  size_t n = Length(name);
  while (n > 0 && (name[n - 1] == u'.' || name[n - 1] == u' ')) name[--n] = 0;
}

// A reserved device name as the stem (up to the first dot, trailing spaces
// not counted) is removed, leaving the rest from that dot.
void RemoveReservedStem(char16_t* name) {
  const std::u16string_view view(name, Length(name));
  const size_t dot = std::min(view.find(u'.'), view.size());
  std::u16string_view stem = view.substr(0, dot);
  while (!stem.empty() && stem.back() == u' ') stem.remove_suffix(1);
  if (!IsReservedDeviceName(stem)) return;
  std::memmove(name, name + dot, (view.size() - dot + 1) * sizeof(char16_t));
}

}  // namespace

bool IsChineseCodePage() {
  CPINFOEXW info{};
  return GetCPInfoExW(CP_THREAD_ACP, 0, &info) && info.CodePage == 936;
}

bool IsInvalidFileNameChar(char16_t c) {
  if (c >= 0x01 && c <= 0x1F) return true;
  return std::u16string_view(u"\\/:*?\"<>|").find(c) != std::u16string_view::npos;
}

char16_t* RemoveInvalidFileNameChars(char16_t* first, char16_t* last) {
  return std::remove_if(first, last, IsInvalidFileNameChar);
}

HRESULT ExtractUrlPart(char16_t* name, u32 capacity) {
  char16_t one[1] = {0};
  DWORD size = 1;
  const HRESULT result = UrlGetPartW(name, one, &size, URL_PART_QUERY, 0);
  if (result == E_POINTER || SUCCEEDED(result)) {
    const size_t length = Length(name);
    if (size <= length && length - size < capacity) name[length - size] = 0;
  }
  return result;
}

HRESULT UnescapeUrlUtf8(char16_t* name, u32 capacity, u32 codePage) {
  const int units = static_cast<int>(Length(name));
  if (units == 0 || capacity == 0) return S_FALSE;
  const int size = WideCharToMultiByte(codePage, 0, name, units, nullptr, 0, nullptr, nullptr);
  if (size <= 0) return E_FAIL;
  std::vector<char> bytes(static_cast<size_t>(size) + 1, 0);
  if (WideCharToMultiByte(codePage, 0, name, units, bytes.data(), size, nullptr, nullptr) != size) return E_FAIL;
  const HRESULT result = UrlUnescapeA(bytes.data(), nullptr, nullptr, URL_UNESCAPE_INPLACE);
  if (FAILED(result)) return result;
  const int decoded = static_cast<int>(std::strlen(bytes.data()));
  if (decoded >= size) return S_FALSE;  // nothing was escaped
  std::vector<char16_t> text(capacity, 0);
  int written = 0;
  if (decoded > 0) {
    written = MultiByteToWideChar(codePage, MB_ERR_INVALID_CHARS, bytes.data(), decoded, text.data(),
                                  static_cast<int>(capacity) - 1);
    if (written <= 0) return S_FALSE;
  }
  std::memcpy(name, text.data(), static_cast<size_t>(written) * sizeof(char16_t));
  name[written] = 0;
  return S_OK;
}

BOOL MakeOutputFileName(const char16_t* documentName, char16_t* output) {
  if (!output) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const char16_t* source = documentName ? documentName : u"";
  const size_t length = Length(source);
  if (length >= MAX_PATH) {
    output[0] = 0;
    SetLastError(ERROR_OUTOFMEMORY);
    return FALSE;
  }
  std::memcpy(output, source, (length + 1) * sizeof(char16_t));
  PathUnquoteSpacesW(output);
  PathStripPathW(output);
  ExtractUrlPart(output, MAX_PATH);
  UnescapeUrlUtf8(output, MAX_PATH, CP_UTF8);
  *RemoveInvalidFileNameChars(output, output + Length(output)) = 0;
  TrimTrailingDotsAndSpaces(output);
  RemoveReservedStem(output);
  if (output[0] != 0 && PathFindExtensionW(output) != output) {
    if (!PathRenameExtensionW(output, u".pdf")) {
      // Too long for the extension: the stem gives way, in whole characters.
      output[WholeCharacterLength(output, MAX_PATH - 5)] = 0;
      TrimTrailingDotsAndSpaces(output);
      PathRenameExtensionW(output, u".pdf");
    }
    return TRUE;
  }
  const char16_t* stem = IsChineseCodePage() ? u"QOR PDF.pdf" : u"QORExportToPDF.pdf";
  std::memcpy(output, stem, (Length(stem) + 1) * sizeof(char16_t));
  return TRUE;
}
