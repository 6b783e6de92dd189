// Token writers: the exact form of numbers, names, strings and text strings
// in every piece of PDF text the system writes (object syntax, the file tail
// and content-stream operators).
//
// The separator argument: negative writes one space before the token,
// positive one space after it, zero none. Counts include those spaces.
#pragma once

#include <string>

#include "common/vl_types.h"

// An in-memory text stream that PDF text is built in before it is written to
// an IVL_Stream. It never consults a locale.
class PdfTextStream {
 public:
  void Put(char c) { text_.push_back(c); }
  void Append(const char* data, size_t length) { text_.append(data, length); }
  void Append(std::string_view s) { text_.append(s); }
  const std::string& text() const { return text_; }
  size_t size() const { return text_.size(); }
  bool empty() const { return text_.empty(); }
  void Clear() { text_.clear(); }
  void Reserve(size_t capacity) { text_.reserve(capacity); }
  // Makes the text count characters longer; the caller fills them in.
  char* Extend(size_t count) {
    const size_t at = text_.size();
    text_.resize(at + count);
    return text_.data() + at;
  }

 private:
  std::string text_;
};

PdfTextStream& PutPdfChar(PdfTextStream& stream, char c);
PdfTextStream& PutPdfInt(PdfTextStream& stream, i32 value);
PdfTextStream& PutPdfCString(PdfTextStream& stream, const char* text);
PdfTextStream& WritePdfToken(PdfTextStream& stream, StringRef bytes, i32 separator);
PdfTextStream& WritePdfInt32(PdfTextStream& stream, i32 value, i32 separator);
PdfTextStream& WritePdfInt64(PdfTextStream& stream, i64 value, i32 separator);

u32 WritePdfInteger(PdfTextStream& stream, i64 value, i32 separator);
u32 WritePdfBoolean(PdfTextStream& stream, bool value, i32 separator);
// Fixed point with at most three decimals, trailing zeros and a bare point
// dropped; a negative value that rounds to zero keeps its sign ("-0"). A
// value of magnitude kPdfRealKeepsPoint or more keeps ".0", so that no
// reader takes it for an integer. Values that are not finite are written
// as 0.
constexpr double kPdfRealKeepsPoint = 2147483648.0;  // 2^31
u32 WritePdfReal(PdfTextStream& stream, float value, i32 separator);
// The number a reader takes from what WritePdfReal writes for value.
double PdfRealAsWritten(float value);
// The six numbers, then " Tm\r" when text is set, else " cm\r".
u32 WritePdfMatrix(PdfTextStream& stream, const float m[6], bool text);
// A 20-byte cross-reference entry when the separator is negative (CR LF
// first) or positive (CR LF after).
void WriteXrefEntry(PdfTextStream& stream, u64 offset, u16 generation, bool free, i32 separator);

// Names: every byte outside 0x21-0x7E, every delimiter and "#" is written
// as "#" and two hexadecimal digits, the null byte as "#20". WritePdfName
// appends the escaped name (with its slash when asked) and returns the count.
u32 WritePdfName(PdfTextStream& stream, StringRef name, bool withSlash, i32 separator);

// Encoders; each replaces out and returns its length.
u32 EscapePdfName(std::string* out, StringRef name, bool withSlash);
u32 EncodePdfString(std::string* out, StringRef bytes, bool hex, bool brackets);
// PDFDocEncoding when every unit has a code there (and the text does not
// begin with "þÿ", whose codes are the byte-order mark), else UTF-16BE with
// its byte-order mark. No escaping (EncodePdfString does that when written).
u32 EncodePdfTextString(std::string* out, WideStringRef text, bool brackets);
u32 EncodePdfTextStringBracketed(std::string* out, WideStringRef text);
u32 DecodeHexString(std::string* out, StringRef hex);

// The PDFDocEncoding byte of a UTF-16 unit; false when it has none.
bool PdfDocEncodingByte(char16_t unit, u8* out);
