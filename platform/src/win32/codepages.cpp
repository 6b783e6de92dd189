// The ANSI code page and the conversions between UTF-16 and multi-byte code
// pages. UTF-8 is converted here directly, and so is text of ASCII alone in
// a code page whose lower half is ASCII; everything else goes through an
// ICU converter opened for the call (converters are not shared
// between threads, and none outlives a call, so ICU may be cleaned up
// between documents).
#include <unicode/ucnv.h>
#include <unicode/ucnv_cb.h>
#include <unicode/ucnv_err.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>
#include <type_traits>

#include "windows.h"
#include "ztp_platform_settings.h"

namespace {

std::atomic<UINT> g_ansiCodePage{1252};

// Code pages whose ICU name does not follow "windows-N" or "cpN".
struct NamedCodePage {
  UINT codePage;
  const char* name;
};
constexpr NamedCodePage kNamedCodePages[] = {
    {CP_UTF7, "UTF-7"},     {20127, "US-ASCII"}, {28591, "ISO-8859-1"},
    {28605, "ISO-8859-15"}, {54936, "gb18030"},  {1200, nullptr},
    {1201, nullptr},        {12000, nullptr},    {12001, nullptr},
};

// Opens the ICU converter of a numbered code page (not UTF-8); null when
// there is none.
UConverter* OpenConverter(UINT codePage) {
  for (const NamedCodePage& named : kNamedCodePages) {
    if (named.codePage == codePage) {
      if (!named.name) return nullptr;  // UTF-16/32 are not multi-byte code pages
      UErrorCode status = U_ZERO_ERROR;
      UConverter* converter = ucnv_open(named.name, &status);
      if (U_FAILURE(status)) return nullptr;
      return converter;
    }
  }
  const char* patterns[] = {"windows-%u", "cp%u"};
  for (const char* pattern : patterns) {
    char name[32];
    std::snprintf(name, sizeof name, pattern, codePage);
    UErrorCode status = U_ZERO_ERROR;
    UConverter* converter = ucnv_open(name, &status);
    if (U_SUCCESS(status) && converter) return converter;
  }
  return nullptr;
}

// Whether every byte below 0x80 of the code page is the ASCII character of
// that value: then text of such bytes alone needs no converter (opening one
// loads ICU's converter tables).
bool AsciiAgrees(UINT codePage) {
  return (codePage >= 1250 && codePage <= 1258) || codePage == 20127 || codePage == 28591 || codePage == 28605;
}

template <typename Char>
bool AllAscii(const Char* text, size_t length) {
  for (size_t i = 0; i < length; ++i) {
    if (static_cast<std::make_unsigned_t<Char>>(text[i]) >= 0x80) return false;
  }
  return true;
}

struct ConverterCloser {
  UConverter* converter;
  ~ConverterCloser() {
    if (converter) ucnv_close(converter);
  }
};

// The code page a call names: the pseudo code pages resolve to the process
// settings. 0 for one that this platform does not know.
UINT ResolveCodePage(UINT codePage) {
  switch (codePage) {
    case CP_ACP:
    case CP_THREAD_ACP:
      return GetACP();
    case CP_OEMCP:
      return GetOEMCP();
    case CP_MACCP:
      return 10000;
    default:
      return codePage;
  }
}

bool IsSurrogate(char16_t unit) { return unit >= 0xD800 && unit <= 0xDFFF; }
bool IsLeadSurrogate(char16_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool IsTrailSurrogate(char16_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

void AppendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

void AppendUtf16(std::u16string& out, char32_t cp) {
  if (cp >= 0x10000) {
    cp -= 0x10000;
    out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
    out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
  } else {
    out.push_back(static_cast<char16_t>(cp));
  }
}

// UTF-16 to UTF-8. An unpaired surrogate becomes U+FFFD, or fails the call
// when strict.
bool WideToUtf8(const WCHAR* text, size_t length, bool strict, std::string& out) {
  out.reserve(length * 3);
  for (size_t i = 0; i < length; ++i) {
    char16_t unit = text[i];
    if (!IsSurrogate(unit)) {
      AppendUtf8(out, unit);
    } else if (IsLeadSurrogate(unit) && i + 1 < length && IsTrailSurrogate(text[i + 1])) {
      AppendUtf8(out, 0x10000 + ((char32_t(unit) - 0xD800) << 10) + (text[i + 1] - 0xDC00));
      ++i;
    } else if (strict) {
      return false;
    } else {
      AppendUtf8(out, 0xFFFD);
    }
  }
  return true;
}

// UTF-8 to UTF-16. Each maximal ill-formed subsequence (the Unicode
// standard's rule) becomes one U+FFFD, or fails the call when strict.
// Encoded surrogates, overlong forms and values above U+10FFFF are
// ill-formed.
bool Utf8ToWide(const unsigned char* bytes, size_t length, bool strict, std::u16string& out) {
  out.reserve(length);
  size_t i = 0;
  while (i < length) {
    unsigned char lead = bytes[i];
    if (lead < 0x80) {
      out.push_back(lead);
      ++i;
      continue;
    }
    int trail = 0;
    unsigned char low = 0x80, high = 0xBF;  // range of the first trail byte
    char32_t cp = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
      trail = 1;
      cp = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      trail = 2;
      cp = lead & 0x0F;
      if (lead == 0xE0) low = 0xA0;
      if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      trail = 3;
      cp = lead & 0x07;
      if (lead == 0xF0) low = 0x90;
      if (lead == 0xF4) high = 0x8F;
    }
    size_t used = 1;
    bool ok = trail > 0;
    for (int k = 0; ok && k < trail; ++k) {
      if (i + used >= length) {
        ok = false;
        break;
      }
      unsigned char b = bytes[i + used];
      unsigned char lo = k == 0 ? low : 0x80;
      unsigned char hi = k == 0 ? high : 0xBF;
      if (b < lo || b > hi) {
        ok = false;
        break;
      }
      cp = (cp << 6) | (b & 0x3F);
      ++used;
    }
    if (!ok) {
      if (strict) return false;
      out.push_back(0xFFFD);
    } else {
      AppendUtf16(out, cp);
    }
    i += used;
  }
  return true;
}

// Substitution for characters a code page cannot represent.
struct FromUnicodeSubstitute {
  char bytes[1];
  bool used = false;
};

void SubstituteFromUnicode(const void* context, UConverterFromUnicodeArgs* args, const UChar*,
                           int32_t, UChar32, UConverterCallbackReason reason, UErrorCode* err) {
  if (reason > UCNV_IRREGULAR) return;  // reset, close or clone
  auto* substitute = static_cast<FromUnicodeSubstitute*>(const_cast<void*>(context));
  substitute->used = true;
  *err = U_ZERO_ERROR;
  ucnv_cbFromUWriteBytes(args, substitute->bytes, 1, 0, err);
}

void SubstituteToUnicode(const void*, UConverterToUnicodeArgs* args, const char*, int32_t,
                         UConverterCallbackReason reason, UErrorCode* err) {
  if (reason > UCNV_IRREGULAR) return;
  static const UChar kQuestionMark = u'?';
  *err = U_ZERO_ERROR;
  ucnv_cbToUWriteUChars(args, &kQuestionMark, 1, 0, err);
}

// UTF-16 to a code page through ICU. False when the converter fails.
bool WideToCodePage(UConverter* converter, const WCHAR* text, int32_t length, bool bestFit,
                    FromUnicodeSubstitute& substitute, std::string& out) {
  UErrorCode status = U_ZERO_ERROR;
  ucnv_setFromUCallBack(converter, SubstituteFromUnicode, &substitute, nullptr, nullptr, &status);
  if (U_FAILURE(status)) return false;
  ucnv_setFallback(converter, bestFit ? 1 : 0);
  int32_t needed = ucnv_fromUChars(converter, nullptr, 0, text, length, &status);
  if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status)) return false;
  out.assign(static_cast<size_t>(needed) + 1, '\0');
  status = U_ZERO_ERROR;
  ucnv_resetFromUnicode(converter);
  int32_t written = ucnv_fromUChars(converter, out.data(), needed + 1, text, length, &status);
  if (U_FAILURE(status)) return false;
  out.resize(static_cast<size_t>(written));
  return true;
}

// A code page to UTF-16 through ICU. invalid is set when strict and the
// bytes hold a sequence the code page does not define.
bool CodePageToWide(UConverter* converter, const char* bytes, int32_t length, bool strict,
                    bool& invalid, std::u16string& out) {
  invalid = false;
  UErrorCode status = U_ZERO_ERROR;
  if (strict)
    ucnv_setToUCallBack(converter, UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
  else
    ucnv_setToUCallBack(converter, SubstituteToUnicode, nullptr, nullptr, nullptr, &status);
  if (U_FAILURE(status)) return false;
  int32_t needed = ucnv_toUChars(converter, nullptr, 0, bytes, length, &status);
  if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status)) {
    invalid = status == U_INVALID_CHAR_FOUND || status == U_ILLEGAL_CHAR_FOUND ||
              status == U_TRUNCATED_CHAR_FOUND || status == U_ILLEGAL_ESCAPE_SEQUENCE ||
              status == U_UNSUPPORTED_ESCAPE_SEQUENCE;
    return false;
  }
  out.assign(static_cast<size_t>(needed) + 1, u'\0');
  status = U_ZERO_ERROR;
  ucnv_resetToUnicode(converter);
  int32_t written = ucnv_toUChars(converter, out.data(), needed + 1, bytes, length, &status);
  if (U_FAILURE(status)) {
    invalid = strict;
    return false;
  }
  out.resize(static_cast<size_t>(written));
  return true;
}

int Fail(DWORD error) {
  SetLastError(error);
  return 0;
}

bool Overlaps(const void* a, size_t aBytes, const void* b, size_t bBytes) {
  auto pa = reinterpret_cast<uintptr_t>(a);
  auto pb = reinterpret_cast<uintptr_t>(b);
  return pa < pb + bBytes && pb < pa + aBytes;
}

}  // namespace

namespace ztp_platform {

BOOL SetAnsiCodePage(UINT codePage) {
  if (codePage <= CP_THREAD_ACP || codePage == CP_UTF7 || !IsValidCodePage(codePage)) return FALSE;
  g_ansiCodePage.store(codePage);
  return TRUE;
}

}  // namespace ztp_platform

UINT GetACP() { return g_ansiCodePage.load(); }

UINT GetOEMCP() {
  UINT ansi = GetACP();
  return ansi == 1252 ? 437 : ansi;
}

BOOL IsValidCodePage(UINT codePage) {
  if (codePage == CP_UTF8) return TRUE;
  if (codePage <= CP_THREAD_ACP) return FALSE;
  UConverter* converter = OpenConverter(codePage);
  if (!converter) return FALSE;
  ucnv_close(converter);
  return TRUE;
}

int WideCharToMultiByte(UINT codePage, DWORD flags, LPCWCH wideCharStr, int wideCharCount,
                        LPSTR multiByteStr, int multiByteCount, LPCCH defaultChar,
                        LPBOOL usedDefaultChar) {
  if (!wideCharStr || wideCharCount == 0 || wideCharCount < -1 || multiByteCount < 0 ||
      (multiByteCount > 0 && !multiByteStr))
    return Fail(ERROR_INVALID_PARAMETER);
  size_t length = wideCharCount == -1 ? std::char_traits<char16_t>::length(wideCharStr) + 1
                                      : static_cast<size_t>(wideCharCount);
  if (multiByteCount > 0 &&
      Overlaps(wideCharStr, length * sizeof(WCHAR), multiByteStr, size_t(multiByteCount)))
    return Fail(ERROR_INVALID_PARAMETER);

  UINT cp = ResolveCodePage(codePage);
  std::string out;
  if (cp == CP_UTF8 || cp == CP_UTF7) {
    DWORD allowed = cp == CP_UTF8 ? WC_ERR_INVALID_CHARS : 0;
    if (flags & ~allowed) return Fail(ERROR_INVALID_FLAGS);
    if (defaultChar || usedDefaultChar) return Fail(ERROR_INVALID_PARAMETER);
  } else {
    DWORD allowed =
        WC_COMPOSITECHECK | WC_DISCARDNS | WC_SEPCHARS | WC_DEFAULTCHAR | WC_NO_BEST_FIT_CHARS;
    if (flags & ~allowed) return Fail(ERROR_INVALID_FLAGS);
  }
  if (cp == CP_UTF8) {
    if (!WideToUtf8(wideCharStr, length, (flags & WC_ERR_INVALID_CHARS) != 0, out))
      return Fail(ERROR_NO_UNICODE_TRANSLATION);
  } else if (AsciiAgrees(cp) && AllAscii(wideCharStr, length)) {
    out.assign(wideCharStr, wideCharStr + length);
    if (usedDefaultChar) *usedDefaultChar = FALSE;
  } else {
    if (length > 0x7FFFFFFF) return Fail(ERROR_INVALID_PARAMETER);
    ConverterCloser closer{OpenConverter(cp)};
    if (!closer.converter) return Fail(ERROR_INVALID_PARAMETER);
    FromUnicodeSubstitute substitute;
    substitute.bytes[0] = defaultChar ? defaultChar[0] : '?';
    bool bestFit = cp != CP_UTF7 && !(flags & WC_NO_BEST_FIT_CHARS);
    if (!WideToCodePage(closer.converter, wideCharStr, static_cast<int32_t>(length), bestFit,
                        substitute, out))
      return Fail(ERROR_NO_UNICODE_TRANSLATION);
    if (usedDefaultChar) *usedDefaultChar = substitute.used ? TRUE : FALSE;
  }
  if (out.size() > 0x7FFFFFFF) return Fail(ERROR_INSUFFICIENT_BUFFER);
  int needed = static_cast<int>(out.size());
  if (multiByteCount == 0) return needed;
  if (needed > multiByteCount) return Fail(ERROR_INSUFFICIENT_BUFFER);
  std::memcpy(multiByteStr, out.data(), out.size());
  return needed;
}

int MultiByteToWideChar(UINT codePage, DWORD flags, LPCCH multiByteStr, int multiByteCount,
                        LPWSTR wideCharStr, int wideCharCount) {
  if (!multiByteStr || multiByteCount == 0 || multiByteCount < -1 || wideCharCount < 0 ||
      (wideCharCount > 0 && !wideCharStr))
    return Fail(ERROR_INVALID_PARAMETER);
  size_t length =
      multiByteCount == -1 ? std::strlen(multiByteStr) + 1 : static_cast<size_t>(multiByteCount);
  if (wideCharCount > 0 &&
      Overlaps(multiByteStr, length, wideCharStr, size_t(wideCharCount) * sizeof(WCHAR)))
    return Fail(ERROR_INVALID_PARAMETER);

  UINT cp = ResolveCodePage(codePage);
  std::u16string out;
  if (cp == CP_UTF8 || cp == CP_UTF7) {
    DWORD allowed = cp == CP_UTF8 ? MB_ERR_INVALID_CHARS : 0;
    if (flags & ~allowed) return Fail(ERROR_INVALID_FLAGS);
  } else {
    DWORD allowed = MB_PRECOMPOSED | MB_COMPOSITE | MB_USEGLYPHCHARS | MB_ERR_INVALID_CHARS;
    if ((flags & ~allowed) || ((flags & MB_PRECOMPOSED) && (flags & MB_COMPOSITE)))
      return Fail(ERROR_INVALID_FLAGS);
  }
  bool strict = (flags & MB_ERR_INVALID_CHARS) != 0;
  if (cp == CP_UTF8) {
    if (!Utf8ToWide(reinterpret_cast<const unsigned char*>(multiByteStr), length, strict, out))
      return Fail(ERROR_NO_UNICODE_TRANSLATION);
  } else if (AsciiAgrees(cp) && AllAscii(multiByteStr, length)) {
    out.assign(multiByteStr, multiByteStr + length);
  } else {
    if (length > 0x7FFFFFFF) return Fail(ERROR_INVALID_PARAMETER);
    ConverterCloser closer{OpenConverter(cp)};
    if (!closer.converter) return Fail(ERROR_INVALID_PARAMETER);
    bool invalid = false;
    if (!CodePageToWide(closer.converter, multiByteStr, static_cast<int32_t>(length), strict,
                        invalid, out))
      return Fail(invalid ? ERROR_NO_UNICODE_TRANSLATION : ERROR_INVALID_PARAMETER);
  }
  if (out.size() > 0x7FFFFFFF) return Fail(ERROR_INSUFFICIENT_BUFFER);
  int needed = static_cast<int>(out.size());
  if (wideCharCount == 0) return needed;
  if (needed > wideCharCount) return Fail(ERROR_INSUFFICIENT_BUFFER);
  std::memcpy(wideCharStr, out.data(), out.size() * sizeof(WCHAR));
  return needed;
}

namespace {

const char* CodePageDescription(UINT codePage) {
  switch (codePage) {
    case 437: return "OEM - United States";
    case 932: return "ANSI/OEM - Japanese Shift-JIS";
    case 936: return "ANSI/OEM - Simplified Chinese GBK";
    case 949: return "ANSI/OEM - Korean";
    case 950: return "ANSI/OEM - Traditional Chinese Big5";
    case 1250: return "ANSI - Central Europe";
    case 1251: return "ANSI - Cyrillic";
    case 1252: return "ANSI - Latin I";
    case CP_UTF8: return "UTF-8";
    default: return nullptr;
  }
}

}  // namespace

BOOL GetCPInfoExW(UINT codePage, DWORD flags, LPCPINFOEXW info) {
  if (!info || flags != 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const UINT resolved = ResolveCodePage(codePage);
  if (!IsValidCodePage(resolved)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::memset(info, 0, sizeof *info);
  info->CodePage = resolved;
  info->DefaultChar[0] = '?';
  info->UnicodeDefaultChar = u'?';
  if (resolved == CP_UTF8) {
    info->MaxCharSize = 4;
  } else {
    UConverter* converter = OpenConverter(resolved);
    ConverterCloser closer{converter};
    if (!converter) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
    }
    info->MaxCharSize = static_cast<UINT>(ucnv_getMaxCharSize(converter));
    if (info->MaxCharSize == 2) {
      // The lead bytes as ranges of pairs, ended by two zeros.
      UBool starters[256] = {};
      UErrorCode status = U_ZERO_ERROR;
      ucnv_getStarters(converter, starters, &status);
      int next = 0;
      for (int b = 1; U_SUCCESS(status) && b < 256 && next + 2 < MAX_LEADBYTES;) {
        if (!starters[b]) {
          ++b;
          continue;
        }
        const int first = b;
        while (b + 1 < 256 && starters[b + 1]) ++b;
        info->LeadByte[next++] = static_cast<BYTE>(first);
        info->LeadByte[next++] = static_cast<BYTE>(b);
        ++b;
      }
    }
  }
  char name[MAX_PATH];
  const char* description = CodePageDescription(resolved);
  if (description) {
    std::snprintf(name, sizeof name, "%u  (%s)", resolved, description);
  } else {
    std::snprintf(name, sizeof name, "%u", resolved);
  }
  for (size_t i = 0; name[i] && i + 1 < MAX_PATH; ++i) info->CodePageName[i] = static_cast<WCHAR>(name[i]);
  return TRUE;
}
