#include "fonts/sfnt_names.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_SFNT_NAMES_H

#include <algorithm>

#include "text/text_conv.h"

namespace {

constexpr u16 kPlatformUnicode = 0;
constexpr u16 kPlatformMacintosh = 1;
constexpr u16 kPlatformWindows = 3;

std::u16string DecodeUtf16BE(const u8* bytes, u32 length) {
  std::u16string out;
  out.reserve(length / 2);
  for (u32 i = 0; i + 1 < length; i += 2)
    out.push_back(static_cast<char16_t>(bytes[i] << 8 | bytes[i + 1]));
  return out;
}

std::u16string DecodeUcs4BE(const u8* bytes, u32 length) {
  std::vector<u32> points;
  points.reserve(length / 4);
  for (u32 i = 0; i + 3 < length; i += 4)
    points.push_back(static_cast<u32>(bytes[i]) << 24 | static_cast<u32>(bytes[i + 1]) << 16 |
                     static_cast<u32>(bytes[i + 2]) << 8 | bytes[i + 3]);
  std::u16string out;
  Utf32SpanToUtf16(out, points.data(), static_cast<u32>(points.size()));
  return out;
}

}  // namespace

std::u16string DecodeSfntName(u16 platform, u16 encoding, const u8* bytes, u32 length) {
  std::u16string out;
  if (!bytes || length == 0) return out;
  if (platform == kPlatformUnicode) {
    if (encoding == 0 || encoding == 1 || encoding == 3) return DecodeUtf16BE(bytes, length);
    if (encoding == 4) return DecodeUcs4BE(bytes, length);
  } else if (platform == kPlatformWindows) {
    if (encoding == 0 || encoding == 1) return DecodeUtf16BE(bytes, length);
    if (encoding == 10) return DecodeUcs4BE(bytes, length);
    AnsiToWide(out, StringRef(bytes, length));
    return out;
  }
  Utf8ToUtf16(out, StringRef(bytes, length));
  return out;
}

std::vector<std::u16string> CollectSfntNames(FT_FaceRec_* face) {
  std::vector<std::u16string> names;
  if (!face) return names;
  const FT_UInt count = FT_Get_Sfnt_Name_Count(face);
  for (FT_UInt i = 0; i < count; ++i) {
    FT_SfntName record;
    if (FT_Get_Sfnt_Name(face, i, &record) != 0 || record.string_len == 0) continue;
    if (record.name_id != 1 && record.name_id != 4 && record.name_id != 6 && record.name_id != 16)
      continue;
    std::u16string name =
        DecodeSfntName(record.platform_id, record.encoding_id, record.string, record.string_len);
    if (!name.empty() && std::find(names.begin(), names.end(), name) == names.end())
      names.push_back(std::move(name));
  }
  return names;
}

std::string ReadPostScriptName(FT_FaceRec_* face) {
  if (!face) return {};
  if (const char* name = FT_Get_Postscript_Name(face); name && *name) return name;
  const FT_UInt count = FT_Get_Sfnt_Name_Count(face);
  for (FT_UInt i = 0; i < count; ++i) {
    FT_SfntName record;
    if (FT_Get_Sfnt_Name(face, i, &record) != 0 || record.string_len == 0 || record.name_id != 6)
      continue;
    const u8* bytes = record.string;
    if (record.platform_id == kPlatformWindows && record.language_id == 0x804 &&
        (record.encoding_id == 1 || record.encoding_id == 3)) {
      std::string name;
      for (u32 k = 0; k + 1 < record.string_len; k += 2)
        if (bytes[k] <= 0x20 && bytes[k + 1] >= 0x20)
          name.push_back(static_cast<char>(bytes[k + 1]));
      return name;
    }
    if (record.platform_id == kPlatformMacintosh && record.language_id == 33 &&
        record.encoding_id == 25)
      return std::string(reinterpret_cast<const char*>(bytes), record.string_len);
  }
  return {};
}

std::string ReadSfntNameString(FT_FaceRec_* face, u16 nameId) {
  std::string out;
  if (!face) return out;
  const FT_UInt count = FT_Get_Sfnt_Name_Count(face);
  for (FT_UInt i = 0; i < count; ++i) {
    FT_SfntName record;
    if (FT_Get_Sfnt_Name(face, i, &record) != 0 || record.name_id != nameId) continue;
    for (u32 k = 0; k < record.string_len; ++k)
      if (record.string[k]) out.push_back(static_cast<char>(record.string[k]));
    return out;
  }
  return out;
}
