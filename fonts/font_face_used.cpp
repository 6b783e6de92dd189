// Used glyphs, unscaled advances and glyph outlines.
#include "fonts/font_face.h"

#include FT_OUTLINE_H

#include <algorithm>

#include "common/utf16.h"

namespace {

// Outlines are taken at 64 pixels per em, so a 26.6 coordinate divided by
// 4096 is in ems.
constexpr FT_UInt kOutlinePixels = 64;
constexpr f32 kOutlineUnitsPerEm = 4096.0f;

struct OutlineSink {
  CVL_Path path;
  bool contourOpen = false;
};

f32 Em(FT_Pos v) { return static_cast<f32>(v) / kOutlineUnitsPerEm; }

int DecomposeMoveTo(const FT_Vector* to, void* user) {
  auto* sink = static_cast<OutlineSink*>(user);
  if (!sink) return 0;
  if (sink->contourOpen) sink->path.Close();
  sink->path.MoveTo(Em(to->x), Em(to->y));
  sink->contourOpen = true;
  return 0;
}

int DecomposeLineTo(const FT_Vector* to, void* user) {
  auto* sink = static_cast<OutlineSink*>(user);
  if (sink) sink->path.LineTo(Em(to->x), Em(to->y));
  return 0;
}

int DecomposeConicTo(const FT_Vector* control, const FT_Vector* to, void* user) {
  auto* sink = static_cast<OutlineSink*>(user);
  if (sink) sink->path.QuadTo(Em(control->x), Em(control->y), Em(to->x), Em(to->y));
  return 0;
}

int DecomposeCubicTo(const FT_Vector* control1, const FT_Vector* control2, const FT_Vector* to,
                     void* user) {
  auto* sink = static_cast<OutlineSink*>(user);
  if (sink)
    sink->path.CubicTo(Em(control1->x), Em(control1->y), Em(control2->x), Em(control2->y),
                       Em(to->x), Em(to->y));
  return 0;
}

}  // namespace

// --- Advances ---------------------------------------------------------------------------------

i32 CVL_FontFaceDelegate::GetHorizontalAdvance(u32 glyph) {
  if (!face_) return 0;
  std::lock_guard<std::recursive_mutex> hold(mutex_);
  if (FT_Load_Glyph(face_, glyph, FT_LOAD_NO_SCALE) != 0) return 0;
  return static_cast<i32>(face_->glyph->metrics.horiAdvance);
}

i32 CVL_FontFaceDelegate::GetVerticalAdvance(u32 glyph) {
  if (!face_) return 0;
  std::lock_guard<std::recursive_mutex> hold(mutex_);
  if (FT_Load_Glyph(face_, glyph, FT_LOAD_NO_SCALE) != 0) return 0;
  return static_cast<i32>(face_->glyph->metrics.vertAdvance);
}

// --- Used glyphs ------------------------------------------------------------------------------

u32 CVL_FontFaceDelegate::UseCharCodeLocked(u32 code, u32 vertical) {
  std::vector<u32>& table = vertical ? verticalGlyphs_ : horizontalGlyphs_;
  if (code < table.size() && table[code] != 0) return table[code] - 1;
  std::map<u32, UsedGlyphEntry>& codes = vertical ? verticalCodes_ : horizontalCodes_;
  if (const auto hit = codes.find(code); hit != codes.end()) return hit->second.glyph;
  const u32 glyph = GetGlyphIndex(code, vertical);
  // Vertical text takes the horizontal advance too.
  const u32 advance = glyph > 0 ? static_cast<u32>(GetHorizontalAdvance(glyph)) : 0;
  const UsedGlyphEntry entry{glyph, advance, code};
  RecordCode(vertical, entry);
  if (glyph > 0) usedGlyphs_[glyph] = entry;
  return glyph;
}

void CVL_FontFaceDelegate::RecordCode(u32 vertical, const UsedGlyphEntry& entry) {
  (vertical ? verticalCodes_ : horizontalCodes_)[entry.code] = entry;
  if (entry.code > 0xFFFF) return;
  std::vector<u32>& table = vertical ? verticalGlyphs_ : horizontalGlyphs_;
  if (entry.code >= table.size()) {
    // Grows by doubling, from the block that holds Latin text; never past
    // the BMP.
    table.resize(std::min<size_t>(std::max<size_t>({entry.code + 1, table.size() * 2, 0x100}), 0x10000), 0);
  }
  table[entry.code] = entry.glyph + 1;
}

u32 CVL_FontFaceDelegate::UseCharCode(u32 code, u32 vertical, u32* glyphOut) {
  std::lock_guard<std::recursive_mutex> hold(mutex_);
  const u32 glyph = UseCharCodeLocked(code, vertical);
  if (glyphOut) *glyphOut = glyph;
  return glyph;
}

u32 CVL_FontFaceDelegate::UseCharCodes(WideStringRef text, u32 vertical, std::vector<u32>* glyphsOut) {
  if (!text.data) return 0;
  if (glyphsOut) glyphsOut->reserve(glyphsOut->size() + text.length);
  std::lock_guard<std::recursive_mutex> hold(mutex_);
  u32 found = 0;
  for (size_t i = 0; i < text.length;) {
    const u32 glyph = UseCharCodeLocked(NextCodePoint(text.data, text.length, &i), vertical);
    if (glyph) ++found;
    if (glyphsOut) glyphsOut->push_back(glyph);
  }
  return found;
}

u32 CVL_FontFaceDelegate::UseGlyph(i32 glyph, u32* code, u32 vertical, u32* advance) {
  if (glyph < 1) return 0;
  u32 id = static_cast<u32>(glyph);
  if (vertical) {
    if (const u32 form = GetVerticalGlyph(id)) id = form;
  }
  std::lock_guard<std::recursive_mutex> hold(mutex_);
  u32 unknown = kNoCharCode;
  if (!code) code = &unknown;
  if (const auto used = usedGlyphs_.find(id); used != usedGlyphs_.end()) {
    *code = used->second.code;
    return id;
  }
  const u32 width = advance && *advance ? *advance : static_cast<u32>(GetHorizontalAdvance(id));
  if (*code == kNoCharCode) *code = FindCharCodeForGlyph(static_cast<i32>(id));
  const UsedGlyphEntry entry{id, width, *code};
  usedGlyphs_[id] = entry;
  if (*code != kNoCharCode) RecordCode(vertical, entry);
  return id;
}

u32 CVL_FontFaceDelegate::GetUsedGlyphs(std::vector<u32>* glyphs, std::vector<u32>* codes,
                                        std::vector<u32>* advances) {
  if (glyphs) glyphs->clear();
  if (codes) codes->clear();
  if (advances) advances->clear();
  std::lock_guard<std::recursive_mutex> hold(mutex_);
  // The map keeps its glyphs in ascending order.
  for (const auto& [glyph, entry] : usedGlyphs_) {
    if (glyphs) glyphs->push_back(glyph);
    if (codes) codes->push_back(entry.code);
    if (advances) advances->push_back(entry.advance);
  }
  return static_cast<u32>(usedGlyphs_.size());
}

u32 CVL_FontFaceDelegate::GetUsedCharCodes(std::vector<u32>* codes, std::vector<u32>* glyphs,
                                           std::vector<u32>* advances) {
  if (codes) codes->clear();
  if (glyphs) glyphs->clear();
  if (advances) advances->clear();
  std::lock_guard<std::recursive_mutex> hold(mutex_);
  // Every horizontal code, and once more each vertical code also used
  // horizontally; glyph and advance are the horizontal ones.
  std::vector<u32> listed;
  listed.reserve(horizontalCodes_.size() + verticalCodes_.size());
  for (const auto& entry : horizontalCodes_) listed.push_back(entry.first);
  for (const auto& entry : verticalCodes_)
    if (horizontalCodes_.count(entry.first)) listed.push_back(entry.first);
  std::sort(listed.begin(), listed.end());
  for (const u32 code : listed) {
    const UsedGlyphEntry& entry = horizontalCodes_.find(code)->second;
    if (codes) codes->push_back(code);
    if (glyphs) glyphs->push_back(entry.glyph);
    if (advances) advances->push_back(entry.advance);
  }
  return static_cast<u32>(listed.size());
}

u32 CVL_FontFaceDelegate::GetCachedCodeCount(u32 vertical) {
  std::lock_guard<std::recursive_mutex> hold(mutex_);
  return static_cast<u32>((vertical ? verticalCodes_ : horizontalCodes_).size());
}

// --- Outlines ---------------------------------------------------------------------------------

bool CVL_FontFaceDelegate::GetGlyphOutline(u32 glyph, CVL_Path path) {
  if (!face_ || !IsHandleValid(path)) return false;
  std::lock_guard<std::recursive_mutex> hold(mutex_);
  FT_Set_Pixel_Sizes(face_, 0, kOutlinePixels);
  FT_Matrix identity = {0x10000, 0, 0, 0x10000};
  FT_Set_Transform(face_, &identity, nullptr);
  // Tricky fonts draw their glyphs through their hinting programs.
  const FT_Int32 flags = FT_IS_SFNT(face_) && FT_IS_TRICKY(face_)
                             ? FT_LOAD_NO_BITMAP
                             : FT_LOAD_NO_BITMAP | FT_LOAD_NO_HINTING;
  if (FT_Load_Glyph(face_, glyph, flags) != 0) return false;
  if (face_->glyph->format != FT_GLYPH_FORMAT_OUTLINE) return false;
  const FT_Outline_Funcs funcs = {
      DecomposeMoveTo, DecomposeLineTo, DecomposeConicTo, DecomposeCubicTo, 0, 0};
  OutlineSink sink{path};
  const bool decomposed = FT_Outline_Decompose(&face_->glyph->outline, &funcs, &sink) == 0;
  if (sink.contourOpen) path.Close();
  return decomposed;
}

i32 CVL_FontFaceDelegate::SetPixelSize(i32 pixels) {
  if (!face_) return FT_Err_Invalid_Face_Handle;
  std::lock_guard<std::recursive_mutex> hold(mutex_);
  return FT_Set_Pixel_Sizes(face_, 0, static_cast<FT_UInt>(pixels));
}
