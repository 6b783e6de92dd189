#include "pdfwriter/pdf_tokens.h"

#include <charconv>
#include <cmath>

namespace {

const char kHexDigits[] = "0123456789ABCDEF";

u32 Before(PdfTextStream& stream, i32 separator) {
  if (separator < 0) {
    stream.Put(' ');
    return 1;
  }
  return 0;
}

u32 After(PdfTextStream& stream, i32 separator) {
  if (separator > 0) {
    stream.Put(' ');
    return 1;
  }
  return 0;
}

// Decimal digits of a value, "-" first for negatives; the most negative
// value keeps all its digits.
size_t FormatInteger(i64 value, char* out) {
  // 20 characters hold every 64-bit value with its sign.
  return static_cast<size_t>(std::to_chars(out, out + 20, value).ptr - out);
}

// A float below 2^31 in magnitude in fixed point with exactly three
// decimals, as the standard library's fixed format with precision 3 writes
// it (the nearest, ties to even; a negative value keeps its sign), without
// its cost: a float times 1000 is exact in a double, so rounding that
// product is rounding the value (whatever rounding mode the process set).
// The length written.
double RoundedThousandths(float value) {
  const double exact = static_cast<double>(value) * 1000.0;
  // Below 2^31 in magnitude the thousandths fit a 64-bit integer: its
  // truncation, stepped down for a negative fraction, is the floor.
  i64 thousandths = static_cast<i64>(exact);
  if (static_cast<double>(thousandths) > exact) --thousandths;
  const double rest = exact - static_cast<double>(thousandths);  // exact too
  if (rest > 0.5 || (rest == 0.5 && (thousandths & 1) != 0)) ++thousandths;
  return static_cast<double>(thousandths);
}

size_t FormatFixed3(float value, char* out) {
  const i64 rounded = static_cast<i64>(RoundedThousandths(value));
  const u64 magnitude = rounded < 0 ? 0 - static_cast<u64>(rounded) : static_cast<u64>(rounded);
  const u32 fraction = static_cast<u32>(magnitude % 1000);
  size_t length = 0;
  if (std::signbit(value)) out[length++] = '-';
  length += FormatInteger(static_cast<i64>(magnitude / 1000), out + length);
  out[length++] = '.';
  out[length++] = static_cast<char>('0' + fraction / 100);
  out[length++] = static_cast<char>('0' + fraction / 10 % 10);
  out[length++] = static_cast<char>('0' + fraction % 10);
  return length;
}

// Name bytes written as "#" and two hexadecimal digits: every byte outside
// the printable range 0x21-0x7E, the delimiters and "#" itself, so that a
// reader takes every byte of the name as the name's own.
bool NeedsNameEscape(u8 byte) {
  if (byte < 0x21 || byte > 0x7E) return true;
  switch (byte) {
    case '%': case '(': case ')': case '/': case '<': case '>': case '[': case ']':
    case '{': case '}': case '#':
      return true;
    default:
      return false;
  }
}

// Appends the escaped name bytes; the count appended.
u32 AppendEscapedName(PdfTextStream& stream, StringRef name) {
  u32 count = 0;
  u32 start = 0;
  for (u32 i = 0; i < name.length; ++i) {
    const u8 byte = static_cast<u8>(name.data[i]);
    if (!NeedsNameEscape(byte)) continue;
    stream.Append(name.data + start, i - start);
    // The null byte, which no name may hold, keeps its documented form.
    const char escaped[3] = {'#', byte == 0 ? '2' : kHexDigits[byte >> 4],
                             byte == 0 ? '0' : kHexDigits[byte & 15]};
    stream.Append(escaped, 3);
    count += i - start + 3;
    start = i + 1;
  }
  stream.Append(name.data + start, name.length - start);
  return count + name.length - start;
}

}  // namespace

PdfTextStream& PutPdfChar(PdfTextStream& stream, char c) {
  stream.Put(c);
  return stream;
}

PdfTextStream& PutPdfInt(PdfTextStream& stream, i32 value) {
  char buffer[32];
  stream.Append(buffer, FormatInteger(value, buffer));
  return stream;
}

PdfTextStream& PutPdfCString(PdfTextStream& stream, const char* text) {
  if (text) stream.Append(text, std::strlen(text));
  return stream;
}

PdfTextStream& WritePdfToken(PdfTextStream& stream, StringRef bytes, i32 separator) {
  Before(stream, separator);
  if (bytes.data) stream.Append(bytes.data, bytes.length);
  After(stream, separator);
  return stream;
}

PdfTextStream& WritePdfInt32(PdfTextStream& stream, i32 value, i32 separator) {
  WritePdfInteger(stream, value, separator);
  return stream;
}

PdfTextStream& WritePdfInt64(PdfTextStream& stream, i64 value, i32 separator) {
  WritePdfInteger(stream, value, separator);
  return stream;
}

u32 WritePdfInteger(PdfTextStream& stream, i64 value, i32 separator) {
  char buffer[32];
  u32 count = Before(stream, separator);
  size_t length = FormatInteger(value, buffer);
  stream.Append(buffer, length);
  return count + static_cast<u32>(length) + After(stream, separator);
}

u32 WritePdfBoolean(PdfTextStream& stream, bool value, i32 separator) {
  u32 count = Before(stream, separator);
  std::string_view text = value ? "true" : "false";
  stream.Append(text);
  return count + static_cast<u32>(text.size()) + After(stream, separator);
}

u32 WritePdfReal(PdfTextStream& stream, float value, i32 separator) {
  // Room for the 39 integer digits of the largest float, sign, point and decimals.
  char buffer[64];
  size_t length;
  if (!std::isfinite(value)) {
    buffer[0] = '0';
    length = 1;
  } else {
    // A whole number beyond the 32-bit integers keeps ".0": without a point
    // readers take it for an integer, which overflows theirs.
    const bool keepPoint = std::fabs(value) >= kPdfRealKeepsPoint;
    if (keepPoint) {
      auto result = std::to_chars(buffer, buffer + sizeof buffer, static_cast<double>(value),
                                  std::chars_format::fixed, 3);
      length = static_cast<size_t>(result.ptr - buffer);
    } else {
      length = FormatFixed3(value, buffer);
    }
    // Trailing zeros go, and the point with them when all three do.
    size_t zeros = 0;
    while (zeros < (keepPoint ? 2u : 3u) && buffer[length - 1 - zeros] == '0') ++zeros;
    length -= zeros == 3 ? 4 : zeros;
  }
  u32 count = Before(stream, separator);
  stream.Append(buffer, length);
  return count + static_cast<u32>(length) + After(stream, separator);
}

double PdfRealAsWritten(float value) {
  if (!std::isfinite(value)) return 0;
  // Floats of this size are whole numbers, written exactly.
  if (std::fabs(value) >= kPdfRealKeepsPoint) return value;
  return RoundedThousandths(value) / 1000.0;
}

u32 WritePdfMatrix(PdfTextStream& stream, const float m[6], bool text) {
  u32 count = WritePdfReal(stream, m[0], 0);
  for (int i = 1; i < 6; ++i) count += WritePdfReal(stream, m[i], -1);
  stream.Append(text ? " Tm\r" : " cm\r");
  return count + 4;
}

void WriteXrefEntry(PdfTextStream& stream, u64 offset, u16 generation, bool free, i32 separator) {
  if (separator < 0) stream.Append("\r\n");
  char entry[32];
  char* p = entry;
  char digits[24];
  int n = 0;
  do {
    digits[n++] = static_cast<char>('0' + offset % 10);
    offset /= 10;
  } while (offset);
  for (int pad = n; pad < 10; ++pad) *p++ = '0';
  while (n) *p++ = digits[--n];
  *p++ = ' ';
  for (int i = 4; i >= 0; --i) {
    p[i] = static_cast<char>('0' + generation % 10);
    generation /= 10;
  }
  p += 5;
  *p++ = ' ';
  *p++ = free ? 'f' : 'n';
  stream.Append(entry, static_cast<size_t>(p - entry));
  if (separator > 0) stream.Append("\r\n");
}

u32 EscapePdfName(std::string* out, StringRef name, bool withSlash) {
  PdfTextStream text;
  WritePdfName(text, name, withSlash, 0);
  *out = text.text();
  return static_cast<u32>(out->size());
}

u32 WritePdfName(PdfTextStream& stream, StringRef name, bool withSlash, i32 separator) {
  u32 count = Before(stream, separator);
  if (withSlash) {
    stream.Put('/');
    ++count;
  }
  count += AppendEscapedName(stream, name);
  return count + After(stream, separator);
}

u32 EncodePdfString(std::string* out, StringRef bytes, bool hex, bool brackets) {
  out->clear();
  if (hex) {
    out->reserve(bytes.length * 2 + 2);
    if (brackets) out->push_back('<');
    for (u32 i = 0; i < bytes.length; ++i) {
      u8 byte = static_cast<u8>(bytes.data[i]);
      out->push_back(kHexDigits[byte >> 4]);
      out->push_back(kHexDigits[byte & 15]);
    }
    if (brackets) out->push_back('>');
    return static_cast<u32>(out->size());
  }
  out->reserve(bytes.length + 2);
  if (brackets) out->push_back('(');
  for (u32 i = 0; i < bytes.length; ++i) {
    char c = bytes.data[i];
    switch (c) {
      case '(': case ')': case '\\':
        out->push_back('\\');
        out->push_back(c);
        break;
      case '\n': out->append("\\n"); break;
      case '\r': out->append("\\r"); break;
      default: out->push_back(c);
    }
  }
  if (brackets) out->push_back(')');
  return static_cast<u32>(out->size());
}

bool PdfDocEncodingByte(char16_t unit, u8* out) {
  if (unit <= 0x17 || (unit >= 0x20 && unit <= 0x7E) || (unit >= 0xA1 && unit <= 0xAC) ||
      (unit >= 0xAE && unit <= 0xFF)) {
    *out = static_cast<u8>(unit);
    return true;
  }
  // The codes of PDFDocEncoding whose characters lie outside Latin-1.
  static const struct {
    char16_t unit;
    u8 code;
  } kTable[] = {
      {0x02D8, 0x18}, {0x02C7, 0x19}, {0x02C6, 0x1A}, {0x02D9, 0x1B}, {0x02DD, 0x1C},
      {0x02DB, 0x1D}, {0x02DA, 0x1E}, {0x02DC, 0x1F}, {0x2022, 0x80}, {0x2020, 0x81},
      {0x2021, 0x82}, {0x2026, 0x83}, {0x2014, 0x84}, {0x2013, 0x85}, {0x0192, 0x86},
      {0x2044, 0x87}, {0x2039, 0x88}, {0x203A, 0x89}, {0x2212, 0x8A}, {0x2030, 0x8B},
      {0x201E, 0x8C}, {0x201C, 0x8D}, {0x201D, 0x8E}, {0x2018, 0x8F}, {0x2019, 0x90},
      {0x201A, 0x91}, {0x2122, 0x92}, {0xFB01, 0x93}, {0xFB02, 0x94}, {0x0141, 0x95},
      {0x0152, 0x96}, {0x0160, 0x97}, {0x0178, 0x98}, {0x017D, 0x99}, {0x0131, 0x9A},
      {0x0142, 0x9B}, {0x0153, 0x9C}, {0x0161, 0x9D}, {0x017E, 0x9E}, {0x20AC, 0xA0},
  };
  for (const auto& entry : kTable) {
    if (entry.unit == unit) {
      *out = entry.code;
      return true;
    }
  }
  return false;
}

u32 EncodePdfTextString(std::string* out, WideStringRef text, bool brackets) {
  out->clear();
  std::string single;
  single.reserve(text.length);
  bool representable = true;
  for (u32 i = 0; i < text.length && representable; ++i) {
    u8 byte = 0;
    representable = PdfDocEncodingByte(text.data[i], &byte);
    single.push_back(static_cast<char>(byte));
  }
  // Bytes that begin with FE FF would be read as UTF-16 ("þÿ" in
  // PDFDocEncoding): such a text is written as UTF-16.
  if (single.size() >= 2 && static_cast<u8>(single[0]) == 0xFE && static_cast<u8>(single[1]) == 0xFF) {
    representable = false;
  }
  if (brackets) out->push_back('(');
  if (representable) {
    out->append(single);
  } else {
    out->reserve(2 * text.length + 4);
    out->push_back(static_cast<char>(0xFE));
    out->push_back(static_cast<char>(0xFF));
    for (u32 i = 0; i < text.length; ++i) {
      out->push_back(static_cast<char>(text.data[i] >> 8));
      out->push_back(static_cast<char>(text.data[i] & 0xFF));
    }
  }
  if (brackets) out->push_back(')');
  return static_cast<u32>(out->size());
}

u32 EncodePdfTextStringBracketed(std::string* out, WideStringRef text) {
  return EncodePdfTextString(out, text, true);
}

u32 DecodeHexString(std::string* out, StringRef hex) {
  out->clear();
  auto digit = [](char c) -> u8 {
    if (c >= '0' && c <= '9') return static_cast<u8>(c - '0');
    if (c >= 'A' && c <= 'F') return static_cast<u8>(c - 'A' + 10);
    if (c >= 'a' && c <= 'f') return static_cast<u8>(c - 'a' + 10);
    return 0;
  };
  out->reserve((hex.length + 1) / 2);
  for (u32 i = 0; i < hex.length; i += 2) {
    u8 high = digit(hex.data[i]);
    u8 low = i + 1 < hex.length ? digit(hex.data[i + 1]) : 0;
    out->push_back(static_cast<char>((high << 4) | low));
  }
  return static_cast<u32>(out->size());
}
