// What the readers of Type 2 charstrings share: the operand encodings, the
// bias of a subroutine number, the nesting limit of subroutine calls and the
// operator codes they look at.
//
// An operand is held as a 16.16 fixed value in 32 bits: an integer operand
// (-32768 to 32767, the largest range the format encodes) shifted left by 16
// bits, or the 16.16 value of a 255-prefixed operand as it stands.
#pragma once

#include <cstdint>
#include <vector>

namespace sfntly::cff {

constexpr int32_t kMaxCallDepth = 10;

// Type 2 charstring operators (12 x escapes are read as the byte after 12).
enum : int32_t {
  kHstem = 1, kVstem = 3, kVMoveTo = 4, kRLineTo = 5, kHLineTo = 6, kVLineTo = 7, kRRCurveTo = 8,
  kCallSubr = 10, kReturn = 11, kEscape = 12, kEndChar = 14, kHstemHm = 18, kHintMask = 19, kCntrMask = 20,
  kRMoveTo = 21, kHMoveTo = 22, kVstemHm = 23, kRCurveLine = 24, kRLineCurve = 25, kVVCurveTo = 26,
  kHHCurveTo = 27, kShortInt = 28, kCallGSubr = 29, kVHCurveTo = 30, kHVCurveTo = 31, kFixed = 255,
};
// The escaped operators that only draw: hflex, flex, hflex1, flex1.
enum : int32_t { kDotSection = 0, kHFlex = 34, kFlex = 35, kHFlex1 = 36, kFlex1 = 37 };

// The number a callsubr or callgsubr adds to its operand for an INDEX of
// count subroutines.
inline int32_t SubrBias(size_t count) { return count < 1240 ? 107 : count < 33900 ? 1131 : 32768; }

// Reads the operand that starts at code[*p] (a byte of 32 or more, or 28)
// as 16.16 fixed and moves *p past it; false when it runs past length.
inline bool ReadCharStringOperand(const uint8_t* code, int32_t length, int32_t* p, int32_t* fixed) {
  const int32_t b = code[*p];
  auto at = [&](int32_t i) -> uint32_t { return i < length ? code[i] : 0; };
  int32_t value = 0;
  if (b == kShortInt) {
    value = static_cast<int16_t>((at(*p + 1) << 8) | at(*p + 2)), *p += 3;
  } else if (b <= 246) {
    value = b - 139, *p += 1;
  } else if (b <= 250) {
    value = (b - 247) * 256 + static_cast<int32_t>(at(*p + 1)) + 108, *p += 2;
  } else if (b <= 254) {
    value = -(b - 251) * 256 - static_cast<int32_t>(at(*p + 1)) - 108, *p += 2;
  } else {
    *fixed = static_cast<int32_t>((at(*p + 1) << 24) | (at(*p + 2) << 16) | (at(*p + 3) << 8) | at(*p + 4));
    *p += 5;
    return *p <= length;
  }
  *fixed = static_cast<int32_t>(static_cast<uint32_t>(value) << 16);
  return *p <= length;
}

// Appends the integer operand v (-32768 to 32767) in its shortest form.
inline void PutCharStringInteger(int32_t v, std::vector<uint8_t>* out) {
  if (v >= -107 && v <= 107) {
    out->push_back(static_cast<uint8_t>(v + 139));
  } else if (v >= 108 && v <= 1131) {
    v -= 108;
    out->insert(out->end(), {static_cast<uint8_t>((v >> 8) + 247), static_cast<uint8_t>(v)});
  } else if (v >= -1131 && v <= -108) {
    v = -v - 108;
    out->insert(out->end(), {static_cast<uint8_t>((v >> 8) + 251), static_cast<uint8_t>(v)});
  } else {
    out->insert(out->end(), {static_cast<uint8_t>(kShortInt), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)});
  }
}

}  // namespace sfntly::cff
