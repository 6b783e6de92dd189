#include "text/text_conv.h"

#include <unicode/uclean.h>
#include <unicode/utypes.h>

#include <climits>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <vector>

#include "windows.h"

u32 WideToAnsi(std::string& out, WideStringRef source) {
  if (!source.data || source.length < 1 || source.length > INT_MAX) return 0;
  int length = static_cast<int>(source.length);
  int needed = WideCharToMultiByte(CP_ACP, 0, source.data, length, nullptr, 0, nullptr, nullptr);
  if (needed < 1) return 0;
  std::string text(static_cast<size_t>(needed), '\0');
  int written =
      WideCharToMultiByte(CP_ACP, 0, source.data, length, text.data(), needed, nullptr, nullptr);
  if (written < 1) return 0;
  text.resize(static_cast<size_t>(written));
  out.swap(text);
  return static_cast<u32>(written);
}

namespace {

// Bytes of a code page to UTF-16, as AnsiToWide describes.
u32 CodePageToWide(UINT codePage, std::u16string& out, StringRef source) {
  if (!source.data || source.length < 1 || source.length > INT_MAX) return 0;
  int length = static_cast<int>(source.length);
  int needed = MultiByteToWideChar(codePage, 0, source.data, length, nullptr, 0);
  if (needed < 1) return 0;
  std::u16string text(static_cast<size_t>(needed), u'\0');
  int written = MultiByteToWideChar(codePage, 0, source.data, length, text.data(), needed);
  if (written < 1) return 0;
  text.resize(static_cast<size_t>(written));
  out.swap(text);
  return static_cast<u32>(written);
}

}  // namespace

u32 AnsiToWide(std::u16string& out, StringRef source) { return CodePageToWide(CP_ACP, out, source); }

u32 Utf8ToUtf16Replacing(std::u16string& out, StringRef source) {
  return CodePageToWide(CP_UTF8, out, source);
}

void EncodeUtf8Char(u32 codePoint, u8*& cursor) {
  int length = codePoint < 0x80 ? 1 : codePoint < 0x800 ? 2 : codePoint < 0x10000 ? 3 : 4;
  static const u8 kLeadMarks[5] = {0, 0x00, 0xC0, 0xE0, 0xF0};
  for (int i = length - 1; i > 0; --i) {
    cursor[i] = static_cast<u8>(0x80 | (codePoint & 0x3F));
    codePoint >>= 6;
  }
  cursor[0] = static_cast<u8>(codePoint | kLeadMarks[length]);
  cursor += length;
}

void EncodeUtf8Char(u32 codePoint, char*& cursor) {
  u8* bytes = reinterpret_cast<u8*>(cursor);
  EncodeUtf8Char(codePoint, bytes);
  cursor = reinterpret_cast<char*>(bytes);
}

int DecodeUtf8Char(u32& codePoint, const u8*& cursor, const u8* end) {
  if (!cursor || cursor >= end) return 0;
  u8 lead = *cursor++;
  if (lead < 0x80) {
    codePoint = lead;
    return 1;
  }
  int trail;
  u64 value;
  if (lead < 0xE0) {
    trail = 1;
    value = lead & 0x1F;
  } else if (lead < 0xF0) {
    trail = 2;
    value = lead & 0x0F;
  } else if (lead < 0xF8) {
    trail = 3;
    value = lead & 0x07;
  } else if (lead < 0xFC) {
    trail = 4;
    value = lead & 0x03;
  } else if (lead < 0xFE) {
    trail = 5;
    value = lead & 0x01;
  } else {
    trail = 6;
    value = 0;
  }
  int read = 0;
  while (read < trail && cursor < end) {
    value = (value << 6) | (*cursor++ & 0x3F);
    ++read;
  }
  // Six trail bytes carry 36 bits; a value that does not fit stays out of
  // range instead of wrapping into a small one.
  codePoint = value > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<u32>(value);
  return read == trail ? 1 : 0;
}

int DecodeUtf8Char(u32& codePoint, const char*& cursor, const char* end) {
  const u8* bytes = reinterpret_cast<const u8*>(cursor);
  int result = DecodeUtf8Char(codePoint, bytes, reinterpret_cast<const u8*>(end));
  cursor = reinterpret_cast<const char*>(bytes);
  return result;
}

u32 Utf16ToUtf8(std::string& out, const char16_t* units, u32 count) {
  if (!units) count = 0;
  out.resize(static_cast<size_t>(count) * 3);
  char* begin = out.data();
  char* cursor = begin;
  u32 i = 0;
  while (i < count) {
    u32 unit = units[i];
    u32 codePoint;
    if (unit >= 0xD800 && unit <= 0xDFFF) {
      if (i + 1 >= count) break;  // a surrogate without a partner: stop before it
      codePoint = 0x10000 + ((unit & 0x3FF) << 10) + (units[i + 1] & 0x3FF);
      i += 2;
    } else {
      codePoint = unit;
      i += 1;
    }
    EncodeUtf8Char(codePoint, cursor);
  }
  out.resize(static_cast<size_t>(cursor - begin));
  return i;
}

u32 Utf16SpanToUtf8(std::string& out, WideStringRef source) {
  if (!source.data || source.length == 0) return 0;
  return Utf16ToUtf8(out, source.data, source.length);
}

std::string WideStringToUtf8(const std::u16string& text) {
  std::string out;
  if (!text.empty()) Utf16ToUtf8(out, text.data(), static_cast<u32>(text.size()));
  return out;
}

void EncodeUtf16Char(u32 codePoint, char16_t*& cursor) {
  if (codePoint >= 0x10000) {
    *cursor++ = static_cast<char16_t>(0xD800 + ((codePoint - 0x10000) >> 10));
    *cursor++ = static_cast<char16_t>(0xDC00 + (codePoint & 0x3FF));
  } else {
    *cursor++ = static_cast<char16_t>(codePoint);
  }
}

u32 Utf8ToUtf16(std::u16string& out, StringRef source) {
  if (!source.data || source.length == 0) return 0;
  // One unit per byte always suffices: a surrogate pair comes from 4 bytes.
  out.resize(source.length);
  char16_t* begin = out.data();
  char16_t* cursor = begin;
  const char* p = source.data;
  const char* end = source.data + source.length;
  while (p < end) {
    const char* start = p;
    u32 codePoint = 0;
    if (!DecodeUtf8Char(codePoint, p, end) || codePoint >= 0x110000) {
      p = start;
      break;
    }
    EncodeUtf16Char(codePoint, cursor);
  }
  out.resize(static_cast<size_t>(cursor - begin));
  return static_cast<u32>(p - source.data);
}

u32 Utf32ToUtf16(std::u16string& out, const u32* codePoints, u32 count) {
  if (!codePoints) count = 0;
  out.resize(static_cast<size_t>(count) * 2);
  char16_t* begin = out.data();
  char16_t* cursor = begin;
  u32 i = 0;
  for (; i < count; ++i) {
    if (codePoints[i] >= 0x110000) break;
    EncodeUtf16Char(codePoints[i], cursor);
  }
  out.resize(static_cast<size_t>(cursor - begin));
  return i;
}

u32 Utf32SpanToUtf16(std::u16string& out, const u32* codePoints, u32 count) {
  if (!codePoints || count == 0) return 0;
  return Utf32ToUtf16(out, codePoints, count);
}

// The formatter. Numbers go through the C library's narrow formatter one
// conversion at a time; strings and characters are handled here, since the
// platform's wide meaning of %s (a UTF-16 string) differs from the C
// library's.
namespace {

enum class LengthKind {
  Default,
  Char,
  Short,
  Long32,
  LongLong,
  Pointer,
  Size,
  IntMax,
  PtrDiff,
  LongDouble,
  Wide
};

void AppendAscii(std::u16string& out, const char* text, size_t length) {
  for (size_t i = 0; i < length; ++i) out.push_back(static_cast<unsigned char>(text[i]));
}

void AppendPadded(std::u16string& out, std::u16string_view text, int width, bool left) {
  size_t pad = width > 0 && static_cast<size_t>(width) > text.size()
                   ? static_cast<size_t>(width) - text.size()
                   : 0;
  if (!left) out.append(pad, u' ');
  out.append(text);
  if (left) out.append(pad, u' ');
}

template <typename T>
void AppendNumber(std::u16string& out, const std::string& directive, T value) {
  char small[64];
  int n = std::snprintf(small, sizeof small, directive.c_str(), value);
  if (n < 0) return;
  if (static_cast<size_t>(n) < sizeof small) {
    AppendAscii(out, small, static_cast<size_t>(n));
    return;
  }
  std::vector<char> big(static_cast<size_t>(n) + 1);
  std::snprintf(big.data(), big.size(), directive.c_str(), value);
  AppendAscii(out, big.data(), static_cast<size_t>(n));
}

}  // namespace

std::u16string FormatWideStringV(const char16_t* format, va_list args) {
  std::u16string out;
  if (!format) return out;
  va_list ap;
  va_copy(ap, args);
  const char16_t* p = format;
  while (*p) {
    if (*p != u'%') {
      out.push_back(*p++);
      continue;
    }
    const char16_t* specStart = p++;
    if (*p == u'%') {
      out.push_back(u'%');
      ++p;
      continue;
    }
    std::string flags;
    while (*p == u'-' || *p == u'+' || *p == u' ' || *p == u'#' || *p == u'0')
      flags.push_back(static_cast<char>(*p++));
    bool left = flags.find('-') != std::string::npos;
    int width = -1;
    if (*p == u'*') {
      width = va_arg(ap, int);
      if (width < 0) {
        left = true;
        flags.push_back('-');
        width = width == INT_MIN ? INT_MAX : -width;
      }
      ++p;
    } else if (*p >= u'0' && *p <= u'9') {
      width = 0;
      while (*p >= u'0' && *p <= u'9') {
        width = width > 100000000 ? width : width * 10 + (*p - u'0');
        ++p;
      }
    }
    int precision = -1;
    if (*p == u'.') {
      ++p;
      precision = 0;
      if (*p == u'*') {
        precision = va_arg(ap, int);
        ++p;
      } else {
        while (*p >= u'0' && *p <= u'9') {
          precision = precision > 100000000 ? precision : precision * 10 + (*p - u'0');
          ++p;
        }
      }
    }
    LengthKind length = LengthKind::Default;
    if (p[0] == u'h' && p[1] == u'h') {
      length = LengthKind::Char;
      p += 2;
    } else if (*p == u'h') {
      length = LengthKind::Short;
      ++p;
    } else if (p[0] == u'l' && p[1] == u'l') {
      length = LengthKind::LongLong;
      p += 2;
    } else if (*p == u'l') {
      length = LengthKind::Long32;
      ++p;
    } else if (*p == u'w') {
      length = LengthKind::Wide;
      ++p;
    } else if (p[0] == u'I' && p[1] == u'6' && p[2] == u'4') {
      length = LengthKind::LongLong;
      p += 3;
    } else if (p[0] == u'I' && p[1] == u'3' && p[2] == u'2') {
      length = LengthKind::Long32;
      p += 3;
    } else if (*p == u'I') {
      length = LengthKind::Pointer;
      ++p;
    } else if (*p == u'z') {
      length = LengthKind::Size;
      ++p;
    } else if (*p == u'j') {
      length = LengthKind::IntMax;
      ++p;
    } else if (*p == u't') {
      length = LengthKind::PtrDiff;
      ++p;
    } else if (*p == u'L') {
      length = LengthKind::LongDouble;
      ++p;
    }
    char16_t conversion = *p;
    if (!conversion) {  // a cut-off directive is printed as it stands
      out.append(specStart, p);
      break;
    }
    ++p;
    std::string directive = "%" + flags;
    if (width >= 0) directive += std::to_string(width);
    if (precision >= 0) directive += "." + std::to_string(precision);
    switch (conversion) {
      case u'd':
      case u'i':
      case u'u':
      case u'o':
      case u'x':
      case u'X': {
        bool isSigned = conversion == u'd' || conversion == u'i';
        char c = static_cast<char>(conversion);
        switch (length) {
          case LengthKind::LongLong:
            if (isSigned)
              AppendNumber(out, directive + "ll" + c, va_arg(ap, long long));
            else
              AppendNumber(out, directive + "ll" + c, va_arg(ap, unsigned long long));
            break;
          case LengthKind::Pointer:
          case LengthKind::Size:
          case LengthKind::PtrDiff:
            if (isSigned)
              AppendNumber(out, directive + "lld", static_cast<long long>(va_arg(ap, intptr_t)));
            else
              AppendNumber(out, directive + "ll" + c,
                           static_cast<unsigned long long>(va_arg(ap, uintptr_t)));
            break;
          case LengthKind::IntMax:
            if (isSigned)
              AppendNumber(out, directive + "jd", va_arg(ap, intmax_t));
            else
              AppendNumber(out, directive + "j" + c, va_arg(ap, uintmax_t));
            break;
          default: {
            // int, long (32 bits on the platform), short and char all travel
            // as int.
            int value = va_arg(ap, int);
            if (length == LengthKind::Short)
              value = isSigned ? static_cast<short>(value) : static_cast<unsigned short>(value);
            else if (length == LengthKind::Char)
              value =
                  isSigned ? static_cast<signed char>(value) : static_cast<unsigned char>(value);
            if (isSigned)
              AppendNumber(out, directive + c, value);
            else
              AppendNumber(out, directive + c, static_cast<unsigned>(value));
          }
        }
        break;
      }
      case u'e':
      case u'E':
      case u'f':
      case u'F':
      case u'g':
      case u'G':
      case u'a':
      case u'A': {
        char c = static_cast<char>(conversion);
        if (length == LengthKind::LongDouble)
          AppendNumber(out, directive + "L" + c, va_arg(ap, long double));
        else
          AppendNumber(out, directive + c, va_arg(ap, double));
        break;
      }
      case u'p': {
        // The platform prints a pointer as upper-case hexadecimal digits,
        // zero-padded to the pointer's width, without a prefix.
        char digits[32];
        std::snprintf(
            digits, sizeof digits, "%0*llX", static_cast<int>(sizeof(void*) * 2),
            static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(va_arg(ap, void*))));
        std::u16string text;
        AppendAscii(text, digits, std::char_traits<char>::length(digits));
        AppendPadded(out, text, width, left);
        break;
      }
      case u'c':
      case u'C': {
        bool narrow =
            length == LengthKind::Short ||
            (conversion == u'C' && length != LengthKind::Long32 && length != LengthKind::Wide);
        int value = va_arg(ap, int);
        char16_t unit;
        if (narrow) {
          char byte = static_cast<char>(value);
          std::u16string wide;
          unit = AnsiToWide(wide, StringRef(&byte, 1)) == 1 ? wide[0] : u'?';
        } else {
          unit = static_cast<char16_t>(value);
        }
        AppendPadded(out, std::u16string_view(&unit, 1), width, left);
        break;
      }
      case u's':
      case u'S': {
        bool narrow =
            length == LengthKind::Short ||
            (conversion == u'S' && length != LengthKind::Long32 && length != LengthKind::Wide);
        std::u16string text;
        if (narrow) {
          const char* bytes = va_arg(ap, const char*);
          if (!bytes) {
            text = u"(null)";
          } else {
            size_t n = 0;
            while (bytes[n] && (precision < 0 || n < static_cast<size_t>(precision))) ++n;
            if (n > 0) AnsiToWide(text, StringRef(bytes, static_cast<u32>(n)));
          }
        } else {
          const char16_t* units = va_arg(ap, const char16_t*);
          if (!units) {
            text = u"(null)";
          } else {
            size_t n = 0;
            while (units[n] && (precision < 0 || n < static_cast<size_t>(precision))) ++n;
            text.assign(units, n);
          }
        }
        if (precision >= 0 && text.size() > static_cast<size_t>(precision))
          text.resize(static_cast<size_t>(precision));
        AppendPadded(out, text, width, left);
        break;
      }
      case u'n':
        (void)va_arg(ap, void*);  // never written through
        break;
      default:  // not a conversion: printed as it stands
        out.append(specStart, p);
        break;
    }
  }
  va_end(ap);
  return out;
}

std::u16string FormatWideString(const char16_t* format, ...) {
  va_list args;
  va_start(args, format);
  std::u16string text = FormatWideStringV(format, args);
  va_end(args);
  return text;
}

namespace {

std::mutex g_icuMutex;
unsigned g_icuDocuments = 0;

}  // namespace

int IcuInit() {
  std::lock_guard<std::mutex> lock(g_icuMutex);
  ++g_icuDocuments;
  UErrorCode status = U_ZERO_ERROR;
  u_init(&status);
  return U_FAILURE(status) ? -1 : 0;
}

void IcuCleanup() {
  std::lock_guard<std::mutex> lock(g_icuMutex);
  if (g_icuDocuments == 0) return;  // unmatched: another bracket may still need ICU
  if (--g_icuDocuments == 0) u_cleanup();
}

unsigned GetIcuBracketDepth() {
  std::lock_guard<std::mutex> lock(g_icuMutex);
  return g_icuDocuments;
}
