// A glyph run in one font as the print engine hands it to DrvTextOut: an
// IFIMETRICS with the face's four names, the font transform, the font
// program, and a STROBJ over the glyph positions (the whole run in pgp, or
// in batches), made in memory so that a test sets each field itself.
#pragma once

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "driver/ddi_text.h"
#include "ztp_ddi_engine.h"

namespace ztp_test {

struct FaceNames {
  std::u16string family = u"Family", style = u"Style", face = u"Face", unique = u"Unique";
};

struct GdiRun {
  ztp_ddi::EngineFont font;
  ztp_ddi::EngineString run;
  ztp_ddi::EngineBrush foreground;
  std::string program = std::string(64, '\7');

  // units: what pwszOrg carries (characters, or glyph indices with
  // glyphIndex), one per position.
  GdiRun(const std::vector<POINTL>& positions, const std::u16string& units, XFORML xform = {1, 0, 0, -1, 0, 0},
         i16 unitsPerEm = 2048, const FaceNames& names = {}) {
    SetNames(names);
    auto* ifi = Ifi();
    ifi->fwdUnitsPerEm = unitsPerEm;
    ifi->fwdWinDescender = static_cast<FWORD>(unitsPerEm / 5);
    ifi->fwdMaxCharInc = unitsPerEm;
    font.xform.matrix = xform;
    SetProgram(program);
    for (size_t i = 0; i < positions.size(); ++i) {
      GLYPHPOS gp{};
      gp.ptl = positions[i];
      run.glyphs.push_back(gp);
    }
    run.text = units;
    run.text.resize(positions.size(), u'a');
    run.so.cGlyphs = static_cast<ULONG>(positions.size());
    run.so.pgp = run.glyphs.data();
    run.so.pwszOrg = run.text.data();
    foreground.bo.iSolidColor = 0x00563412;  // GDI's 0x00BBGGRR
  }
  explicit GdiRun(const std::vector<POINTL>& positions, XFORML xform = {1, 0, 0, -1, 0, 0})
      : GdiRun(positions, u"", xform) {}
  GdiRun(const GdiRun&) = delete;
  GdiRun& operator=(const GdiRun&) = delete;

  IFIMETRICS* Ifi() { return reinterpret_cast<IFIMETRICS*>(font.ifiStorage.data()); }
  void SetNames(const FaceNames& names) {
    const std::u16string* all[4] = {&names.family, &names.style, &names.face, &names.unique};
    size_t size = sizeof(IFIMETRICS);
    for (const auto* n : all) size += (n->size() + 1) * 2;
    IFIMETRICS kept{};
    if (!font.ifiStorage.empty()) kept = *Ifi();
    font.ifiStorage.assign((size + 7) / 8, 0);
    *Ifi() = kept;
    IFIMETRICS* ifi = Ifi();
    ifi->cjThis = static_cast<ULONG>(size);
    PTRDIFF* slots[4] = {&ifi->dpwszFamilyName, &ifi->dpwszStyleName, &ifi->dpwszFaceName,
                         &ifi->dpwszUniqueName};
    size_t offset = sizeof(IFIMETRICS);
    for (int i = 0; i < 4; ++i) {
      *slots[i] = static_cast<PTRDIFF>(offset);
      std::memcpy(reinterpret_cast<u8*>(ifi) + offset, all[i]->data(), all[i]->size() * 2);
      offset += (all[i]->size() + 1) * 2;
    }
  }
  // The font program GDI hands over (the bytes stay this object's).
  void SetProgram(const std::string& bytes) {
    program = bytes;
    font.file = program.data();
    font.fileSize = static_cast<ULONG>(program.size());
  }
  void SetGlyphIndexText() { run.so.flAccel |= SO_GLYPHINDEX_TEXTOUT; }
  STROBJ* strobj() { return &run.so; }
  FONTOBJ* fontobj() { return &font.fo; }
};

// The transform of a font of em pixels to the em, turned angle degrees
// counter-clockwise on the page and stretched by widthScale along the
// baseline (notional space y up, device space y down), as the engine makes it.
inline XFORML FontTransform(double em, i16 unitsPerEm, double angleDegrees = 0, double widthScale = 1) {
  const double s = em / unitsPerEm, sx = s * widthScale, a = angleDegrees * M_PI / 180;
  return XFORML{static_cast<FLOATL>(sx * std::cos(a)), static_cast<FLOATL>(-sx * std::sin(a)),
                static_cast<FLOATL>(-s * std::sin(a)), static_cast<FLOATL>(-s * std::cos(a)), 0, 0};
}

}  // namespace ztp_test
