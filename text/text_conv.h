// Text conversions at the edges of the system, and the bracket that starts
// and stops ICU around each output document. Inside the system text is
// UTF-16 in wide strings.
//
// Each conversion writes into the caller's string, replacing its contents,
// and returns how much of the source it converted. Bad text never throws:
// the ANSI pair returns 0, the UTF conversions stop at the first unusable
// unit or sequence and report how much they consumed.
#pragma once

#include <cstdarg>
#include <string>

#include "common/vl_types.h"

// UTF-16 to the process ANSI code page. The number of bytes written; 0 when
// the source is empty or cannot be converted (out is then left as it was).
u32 WideToAnsi(std::string& out, WideStringRef source);

// The process ANSI code page to UTF-16. The number of units written; 0 when
// nothing converts (out is then left as it was).
u32 AnsiToWide(std::u16string& out, StringRef source);

// UTF-16 to UTF-8. A surrogate takes the unit after it as its partner
// (unchecked); a surrogate in the last unit ends the conversion unconsumed.
// Returns the number of UTF-16 units consumed.
u32 Utf16ToUtf8(std::string& out, const char16_t* units, u32 count);
// As Utf16ToUtf8; 0 for an empty span, with out left as it was.
u32 Utf16SpanToUtf8(std::string& out, WideStringRef source);
// The UTF-8 form of a wide string (empty for an empty one).
std::string WideStringToUtf8(const std::u16string& text);

// UTF-8 to UTF-16. Stops before the first sequence that is cut short or whose
// value is 0x110000 or more. Returns the number of bytes consumed; 0 for an
// empty span, with out left as it was.
u32 Utf8ToUtf16(std::u16string& out, StringRef source);
// UTF-8 to UTF-16 through the platform's UTF-8 code page, which reads the
// whole text and gives U+FFFD for each ill-formed sequence. The number of
// units written; 0 when nothing converts (out is then left as it was).
u32 Utf8ToUtf16Replacing(std::u16string& out, StringRef source);

// UTF-32 code points to UTF-16; a code point of 0x110000 or more ends the
// conversion unconsumed; surrogate code points pass through unchanged.
// Returns the number of code points consumed.
u32 Utf32ToUtf16(std::u16string& out, const u32* codePoints, u32 count);
// As Utf32ToUtf16; 0 for an empty span, with out left as it was.
u32 Utf32SpanToUtf16(std::u16string& out, const u32* codePoints, u32 count);

// Writes the shortest UTF-8 form of a code point (1 to 4 bytes) at cursor
// and advances it. The caller provides room for 4 bytes.
void EncodeUtf8Char(u32 codePoint, char*& cursor);
void EncodeUtf8Char(u32 codePoint, u8*& cursor);

// Writes the UTF-16 form of a code point below 0x110000 at cursor (a
// surrogate pair from 0x10000 on, any other value as one unit) and advances
// it. The caller provides room for 2 units.
void EncodeUtf16Char(u32 codePoint, char16_t*& cursor);

// Reads one UTF-8 sequence at cursor (which must be before end) and advances
// past what it read. Trail bytes are taken without testing their form. 1 when
// the whole sequence was read, 0 when end came first.
int DecodeUtf8Char(u32& codePoint, const char*& cursor, const char* end);
int DecodeUtf8Char(u32& codePoint, const u8*& cursor, const u8* end);

// printf-style formatting into a wide string, with the wide-format meanings
// of the platform: %s, %ls and %ws take a UTF-16 string (const char16_t*),
// %hs and %S a byte string, %c and %lc a UTF-16 unit, %hc and %C a byte; the
// length prefixes h, l, ll, I32, I64, I, z, j and t are understood; a null
// string prints as "(null)". %n writes nothing and prints nothing.
std::u16string FormatWideString(const char16_t* format, ...);
std::u16string FormatWideStringV(const char16_t* format, va_list args);

// Starts ICU (u_init): 0 when it started or reported only a warning, -1 when
// it reported an error. Every call counts, whatever its result, and must be
// matched by one IcuCleanup; ICU is cleaned up (u_cleanup) only when the
// last bracket ends, so documents may overlap within one process.
int IcuInit();
void IcuCleanup();
// The number of brackets open now.
unsigned GetIcuBracketDepth();
