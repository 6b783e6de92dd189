// One face of a font program, over FreeType: CVL_FontFaceDelegate, the font
// layer's IVL_FontFaceDelegate (pdfdraw/font_face_delegate.h says what each
// operation answers).
//
// A face is opened by its font file (font_file.h) on the file's bytes, which
// FreeType reads in place; it has a FreeType library of its own, so faces
// never share FreeType state. Opening reads the face record once (names,
// metrics, style flags, the name list, the vertical forms of its GSUB
// table) and selects the Unicode charmap, else Apple Roman. Afterwards only
// the current charmap, the used-glyph records, FreeType's pixel size and the
// embed flag change.
//
// The face's recursive mutex is held by every operation that calls FreeType
// (the current charmap, glyph loading and outlines are FreeType state) or
// touches the used-glyph records. The getters of the face record and the
// vertical-form lookups read data fixed at opening and take no lock.
//
// Used glyphs: horizontalCodes_ and verticalCodes_ cache, per writing
// direction, the glyph of every character code used (glyph 0 included, so a
// missing character is asked of FreeType once); usedGlyphs_ holds every
// glyph used in either direction with the code it stands for and its
// advance. They only grow while the face lives. Codes are full code points.
// horizontalGlyphs_ and verticalGlyphs_ hold the same codes below 0x10000
// as a direct table, kept with the maps (RecordCode); a run of text takes
// the lock once (UseCharCodes).
//
// Program output (font_face_program.cpp) reads the font file's bytes, which
// are fixed while the face lives, and makes the program to embed by the
// face's index in its file.
#pragma once

#include <ft2build.h>
#include FT_FREETYPE_H

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "fonts/gsub_table.h"
#include "pdfdraw/font_face_delegate.h"

class CVL_FontFileImp;

// A used glyph: its advance in font units and the character it stands for
// (kNoCharCode when none is known).
struct UsedGlyphEntry {
  u32 glyph = 0;
  u32 advance = 0;
  u32 code = kNoCharCode;
};

class CVL_FontFaceDelegate final : public IVL_FontFaceDelegate {
 public:
  CVL_FontFaceDelegate();
  // Clears the used-glyph records and closes the FreeType face and library.
  ~CVL_FontFaceDelegate() override;
  CVL_FontFaceDelegate(const CVL_FontFaceDelegate&) = delete;
  CVL_FontFaceDelegate& operator=(const CVL_FontFaceDelegate&) = delete;

  // Opens face index of the program in data (kept by the caller until the
  // face is destroyed) and reads its record; skipNames leaves the three
  // names empty. False when FreeType cannot open it, or (with names) it has
  // neither a family nor a PostScript name; the face is then closed.
  bool Open(const u8* data, u32 size, i32 index, u32 skipNames);
  void SetOwner(CVL_FontFileImp* owner) { owner_ = owner; }
  // The font file that holds the face (its bytes are the face's program).
  CVL_FontFileImp* GetOwner() const { return owner_; }

  // --- IVL_ObjectDelegate ---------------------------------------------------
  // Leaves the font file's face list (under the file's lock), then destroys
  // the face.
  void Release() override;
  u32 GetKey() override { return key_; }

  // --- The face record ------------------------------------------------------
  u32 GetFontFormat() override { return fontFormat_; }
  i32 GetFaceCount() override { return faceCount_; }
  FT_FaceRec_* GetFTFace() override { return face_; }
  i32 GetFaceIndex() override { return faceIndex_; }
  void GetStyleName(std::string* out) override { Copy(styleName_, out); }
  void GetFamilyName(std::string* out) override { Copy(familyName_, out); }
  void GetPostScriptName(std::string* out) override { Copy(postScriptName_, out); }
  u32 GetNames(std::vector<std::u16string>* out) override;
  i32 MatchName(WideStringRef name) override;
  i32 GetUnitsPerEm() override { return unitsPerEm_; }
  i32 GetWeightClass() override { return weightClass_; }
  i32 GetWidthClass() override { return widthClass_; }
  u32 GetStyleFlags() override { return styleFlags_; }
  void GetBoundingBox(i32 out[4]) override;
  f32 GetItalicAngle() override { return italicAngle_; }
  i32 GetAscent() override { return ascender_; }
  i32 GetDescent() override { return descender_; }
  u16 GetFirstCharIndex() override { return firstCharIndex_; }
  u16 GetLastCharIndex() override { return lastCharIndex_; }
  u16 GetDefaultChar() override { return defaultChar_; }
  i32 GetLineGap() override { return lineGap_; }
  i32 GetCapHeight() override { return capHeight_; }
  i32 GetXHeight() override { return xHeight_; }
  i32 GetStemV() override { return stemV_; }
  i32 GetStemH() override { return stemH_; }
  i32 GetAverageWidth() override { return averageWidth_; }
  i32 GetMaxWidth() override { return maxWidth_; }
  i32 GetMissingWidth() override { return missingWidth_; }
  u32 GetCodePageRange1() override { return codePageRange1_; }
  u32 GetCodePageRange2() override { return codePageRange2_; }
  i32 GetAuxiliaryInfo(std::string* first, std::string* second, u32* value) override;

  // --- Glyph lookup (font_face_glyphs.cpp) ----------------------------------
  u32 GetGlyphIndex(u32 code, u32 vertical) override;
  u32 GetVerticalGlyph(u32 glyph) override;
  u32 HasVerticalGlyph(u32 glyph) override;
  u32 GetCharCode(u32 glyph, u32* code) override;
  u32 GetCharCodes(const std::vector<u32>& glyphs, std::vector<u32>* codes) override;
  u32 GetCharCode16(u32 glyph, u16* code) override;
  u32 GetCharCodes16(const std::vector<u32>& glyphs, std::vector<u16>* codes) override;
  i32 GetCharmapCount() override;
  u32 GetCharmapEncoding(i32 index) override;
  u32 GetCurrentCharmapEncoding() override;
  u32 SelectCharmap(u32 encoding) override;

  // --- Used glyphs and outlines (font_face_used.cpp) ------------------------
  i32 GetHorizontalAdvance(u32 glyph) override;
  i32 GetVerticalAdvance(u32 glyph) override;
  u32 UseCharCode(u32 code, u32 vertical, u32* glyphOut) override;
  u32 UseCharCodes(WideStringRef text, u32 vertical, std::vector<u32>* glyphsOut) override;
  u32 UseGlyph(i32 glyph, u32* code, u32 vertical, u32* advance) override;
  u32 GetUsedCharCodes(std::vector<u32>* codes, std::vector<u32>* glyphs,
                       std::vector<u32>* advances) override;
  u32 GetUsedGlyphs(std::vector<u32>* glyphs, std::vector<u32>* codes,
                    std::vector<u32>* advances) override;
  u32 GetCachedCodeCount(u32 vertical) override;
  bool GetGlyphOutline(u32 glyph, CVL_Path path) override;
  i32 SetPixelSize(i32 pixels) override;

  // --- More of the font's tables ------------------------------------------
  void GetVersionString(std::string* out) override;
  void GetLegalNotice(std::string* out) override;
  void GetFullName(std::string* out) override;
  void GetTrademark(std::string* out) override;
  u32 GetFsType() override;
  u32 IsFixedWidth() override;
  i32 GetUnderlinePosition() override;
  i32 GetUnderlineThickness() override;
  u32 IsCidKeyed() override;
  u32 GetCidForGlyph(u32 glyph) override;

  // --- Embedding ----------------------------------------------------------
  u32 SetEmbedFlag(u32 flag) override { return embedFlag_ = flag; }
  u32 GetEmbedFlag() override { return embedFlag_; }
  u32 IsEmbeddable() override;
  u32 ProgramLoadsWhole() override;

  // --- Font program output (font_face_program.cpp) ----------------------------
  i64 WriteFontProgram(const std::vector<u32>& glyphs, IVL_Stream* out, u32 option,
                       bool* subset = nullptr) override;
  i64 WriteUsedFontProgram(IVL_Stream* out) override;
  bool WriteType42Sfnts(PdfTextStream& out, const std::vector<u32>& glyphs) override;
  bool IsChromSymbolFont() override;

 private:
  static void Copy(const std::string& from, std::string* to) {
    if (to) *to = from;
  }
  // Reads the face record from the open FreeType face; false as Open says.
  bool InitFromFace(u32 skipNames);
  // Frees the vertical forms, the FreeType face and library, the name list.
  void CloseFace();
  void ReadNameString(u16 nameId, std::string* out);
  // The bytes of the face's program: the font file's bytes in memory, or
  // the file at its path read into *fileBytes. False when the file cannot
  // be read.
  bool GetProgramBytes(std::vector<u8>* fileBytes, const u8** data, u32* size);
  // The program's own glyph ids of the face's glyphs (ascending): the same
  // ids, except for a CID-keyed CFF program outside an sfnt, whose glyphs
  // FreeType indexes by CID.
  std::vector<u32> ProgramGlyphIds(const std::vector<u32>& glyphs);

  // The character a glyph stands for (kNoCharCode when none), searching
  // the charmaps from the current one on; see IVL_FontFaceDelegate::GetCharCode.
  // Under the lock.
  u32 FindCharCodeForGlyph(i32 glyph);
  // The lowest code of glyph in charmap index, which is current; the
  // charmap's glyph-to-code table is built on first use. kNoCharCode when
  // the charmap does not map the glyph. Under the lock.
  u32 LowestCodeInCharmap(i32 index, u32 glyph);
  // UseCharCode under the lock.
  u32 UseCharCodeLocked(u32 code, u32 vertical);
  // Records entry as the glyph of its code in that direction (the map and,
  // below 0x10000, the direct table). Under the lock.
  void RecordCode(u32 vertical, const UsedGlyphEntry& entry);

  std::recursive_mutex mutex_;
  CVL_FontFileImp* owner_ = nullptr;
  const u32 key_;

  FT_Library library_ = nullptr;
  FT_Face face_ = nullptr;
  i32 faceCount_ = 0;
  i32 faceIndex_ = -1;
  std::string styleName_;
  std::string familyName_;
  std::string postScriptName_;
  u32 fontFormat_ = kFontFormatOther;
  i32 unitsPerEm_ = 0;
  i32 weightClass_ = 0;
  i32 widthClass_ = 0;
  u32 styleFlags_ = 0;
  i32 bbox_[4] = {0, 0, 0, 0};  // xMin, yMin, width, height
  f32 italicAngle_ = 0;
  i32 ascender_ = 0;
  i32 descender_ = 0;
  u16 firstCharIndex_ = 0;
  u16 lastCharIndex_ = 0xFFFF;
  u16 defaultChar_ = 0;
  i32 lineGap_ = 0;
  i32 capHeight_ = 0;
  i32 xHeight_ = 0;
  i32 stemV_ = 0;
  i32 stemH_ = 0;
  i32 averageWidth_ = 0;
  i32 maxWidth_ = 0;
  i32 missingWidth_ = 0;
  u32 codePageRange1_ = 0;
  u32 codePageRange2_ = 0;
  GsubTable gsub_;
  std::vector<std::u16string> names_;

  // Per charmap index, built when a glyph is first searched in it: the
  // lowest code of each glyph (kNoCharCode where none).
  std::vector<std::vector<u32>> charmapCodes_;

  std::map<u32, UsedGlyphEntry> horizontalCodes_;
  std::map<u32, UsedGlyphEntry> verticalCodes_;
  std::map<u32, UsedGlyphEntry> usedGlyphs_;
  // The same codes below 0x10000 as the two maps hold, by code: the glyph
  // plus 1, 0 where the map holds none; so text asks no map.
  std::vector<u32> horizontalGlyphs_;
  std::vector<u32> verticalGlyphs_;
  u32 embedFlag_ = 1;
  // ProgramLoadsWhole's answer: -1 until asked, then 0 or 1.
  i32 loadsWhole_ = -1;
};
