// libFuzzer target over the font layer's readers of font bytes: the input is
// read as a GSUB table, then opened as a font program, and every face that
// opens is asked for its names, charmaps, glyphs (with vertical forms and
// the glyph-to-character search), used glyphs, outlines and the programs it
// writes for embedding.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fonts/font_face.h"
#include "fonts/font_file.h"
#include "fonts/gsub_table.h"
#include "pdfwriter/pdf_stream.h"

namespace {

constexpr u32 kGlyphsTried = 48;
constexpr u32 kCodes[] = {0x20, 0x41, 0x61, 0xE9, 0x3001, 0x6F22, 0xF041, 0xFFFF, 0x20B9F};

void ExerciseFace(IVL_FontFaceDelegate* face) {
  std::vector<std::u16string> names;
  face->GetNames(&names);
  face->MatchName(u"Sans");
  std::string text;
  face->GetFullName(&text);
  face->GetVersionString(&text);
  face->IsEmbeddable();
  face->ProgramLoadsWhole();
  face->IsCidKeyed();

  for (i32 i = -1; i <= face->GetCharmapCount(); ++i) face->GetCharmapEncoding(i);
  for (const u32 code : kCodes) {
    face->UseCharCode(code, 0, nullptr);
    face->UseCharCode(code, 1, nullptr);
  }
  const FT_Face ft = face->GetFTFace();
  const u32 glyphCount = ft && ft->num_glyphs > 0 ? static_cast<u32>(ft->num_glyphs) : 0;
  for (u32 g = 0; g < kGlyphsTried && g < glyphCount + 2; ++g) {
    face->HasVerticalGlyph(g);
    u32 code = kNoCharCode;
    face->UseGlyph(static_cast<i32>(g), &code, g & 1, nullptr);
    face->GetVerticalAdvance(g);
    face->GetCidForGlyph(g);
    CVL_Path path;
    path.Create();
    face->GetGlyphOutline(g, path);
    path.Release();
  }
  for (u32 encoding = 0; encoding <= kCharmapEncodingCount; ++encoding) {
    face->SelectCharmap(encoding);
    face->GetGlyphIndex(0x41, 1);
  }
  std::vector<u32> glyphs, codes, advances;
  face->GetUsedGlyphs(&glyphs, &codes, &advances);
  face->GetUsedCharCodes(&codes, &glyphs, &advances);
  CVL_MemoryStream* program = CreateMemoryStream(true);
  face->WriteUsedFontProgram(program);
  ReleaseStream(program);
  PdfTextStream sfnts;
  face->WriteType42Sfnts(sfnts, glyphs);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  GsubTable gsub;
  if (gsub.Parse(data, size)) {
    u32 form = 0;
    for (u32 g = 0; g < 256; ++g) gsub.LookupVerticalGlyph(g, &form);
  }

  if (size > 0xFFFFFFFFu) return 0;
  CVL_FontFile file;
  if (file.Create(data, static_cast<u32>(size), 0, 0) > 0) {
    for (i32 i = 0;; ++i) {
      CVL_FontFace face;
      file.GetFaceAt(&face, i);
      if (!IsHandleValid(face)) break;
      ExerciseFace(face.Get());
    }
    file.Release();
  }
  return 0;
}
