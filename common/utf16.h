// UTF-16 text read as code points. A high surrogate followed by a low one is
// one code point; any other surrogate is returned as it stands (IsSurrogate
// tells the caller, which decides what an unpaired unit means to it).
#pragma once

#include <cstddef>

#include "common/vl_types.h"

inline bool IsSurrogate(u32 unit) { return unit >= 0xD800 && unit <= 0xDFFF; }

// The code point that starts at units[*at] (*at < count), with *at moved to
// the unit after it.
inline u32 NextCodePoint(const char16_t* units, size_t count, size_t* at) {
  const u32 unit = units[(*at)++];
  if (unit >= 0xD800 && unit <= 0xDBFF && *at < count && units[*at] >= 0xDC00 && units[*at] <= 0xDFFF) {
    return 0x10000 + ((unit - 0xD800) << 10) + (units[(*at)++] - 0xDC00u);
  }
  return unit;
}

// The length of units[0, length) without a high surrogate at its end: text
// cut at that length keeps its characters whole.
inline size_t WholeCharacterLength(const char16_t* units, size_t length) {
  return length > 0 && units[length - 1] >= 0xD800 && units[length - 1] <= 0xDBFF ? length - 1 : length;
}

// The length of the NUL-terminated text, read no further than limit units
// (null: 0); text longer than that is cut there in whole characters.
inline size_t BoundedWholeLength(const char16_t* text, size_t limit) {
  size_t length = 0;
  while (text && length < limit && text[length]) ++length;
  return text && length == limit && text[length] ? WholeCharacterLength(text, length) : length;
}
