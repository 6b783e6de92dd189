// The PDF font of a face: a composite font (Type0, encoding Identity-H, or
// Identity-V for vertical text) over one CIDFont, made the first time a page
// sets the face and written when the document is finished, once every glyph
// of every page is known.
//
// A resource reserves its object numbers and fixes its BaseFont at creation,
// because the page content and resources name it at once:
//
//   n      Type0 font (the resource itself)
//   n + 1  ToUnicode CMap
//   n + 2  CIDFont: CIDFontType2 for TrueType outlines, CIDFontType0 for CFF
//   n + 3  FontDescriptor
//   n + 4  font program: FontFile2 (TrueType), FontFile3 /OpenType (an
//          OpenType font with CFF outlines) or FontFile3 /CIDFontType0C (a
//          bare CFF program)
//
// A face drawn in both directions has two Type0 fonts over one CIDFont: the
// resource made second reserves only its own number. The objects n + 1 to
// n + 4 are built (in memory) before any Type0 of the face is written, and a
// Type0 or CIDFont refers only to objects that were built, so no font in the
// file refers to an object that is missing. A program that is no TrueType or
// CFF font (a bitmap or Type 1 program, a collection) is not embedded.
//
// Content codes (two bytes each) are glyph ids; for a CID-keyed CFF face they
// are the CIDs of its glyphs, which its charset maps back to glyphs. The
// widths, the ToUnicode map and the content strings all use these codes.
//
// Metrics are the face's font units scaled by 1000 / unitsPerEm (integer
// division). A face without an em (a bitmap font) gets its CIDFont with the
// default width only and a descriptor without metrics.
//
// A face whose glyphs are drawn by other means (its embed flag is
// kEmbedCharactersOnly: the driver draws a face that may not be embedded
// from its outlines) still gets its font, named as a face that is not
// embedded, with its widths and ToUnicode map, so that its text can be found
// and copied; its program is one without glyphs (BuildGlyphlessProgram, a
// CIDFontType2 whatever the face's outlines), never the face's own.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "pdfdraw/font_face_delegate.h"
#include "pdfdraw/pdf_resources.h"
#include "pdfwriter/pdf_document.h"

// What a font program is, read from its bytes.
enum class FontProgramKind : u32 {
  kNone = 0,         // nothing a PDF font can embed
  kTrueType = 1,     // an sfnt with glyf outlines
  kOpenTypeCff = 2,  // an sfnt with a 'CFF ' table
  kBareCff = 3,      // a CFF program without an sfnt around it
};
FontProgramKind DetectFontProgramKind(const u8* data, u64 size);

// True when the face's codes are CIDs (a CID-keyed CFF face).
bool FaceCodesAreCids(IVL_FontFaceDelegate* face);
// The content code of a glyph: its CID when cids is set, else the glyph id.
u32 FaceCodeOfGlyph(IVL_FontFaceDelegate* face, bool cids, u32 glyph);

// One used glyph as the font objects write it.
struct FontGlyphEntry {
  u32 code = 0;                // content code (glyph id or CID)
  u32 glyph = 0;               // glyph id
  u32 unicode = kNoCharCode;   // the character it stands for
  u32 advance = 0;             // font units
};

// The text of a ToUnicode CMap over the entries (ascending codes): entries
// without a character are left out, characters above 0xFFFF are written as
// surrogate pairs, bfchar blocks hold at most 100 entries. Replaces *out.
void FormatToUnicodeCMap(const std::vector<FontGlyphEntry>& entries, std::string* out);
// The /W array of the entries (ascending codes) for a CIDFont whose default
// width is defaultWidth; widths are advance * 1000 / unitsPerEm. A new
// array in *out (unitsPerEm above 0); false when it cannot be made.
bool BuildCidWidths(const std::vector<FontGlyphEntry>& entries, i32 unitsPerEm, i32 defaultWidth,
                    CVL_PDFArrayEx_Data** out);
// Six capital letters from a generator seeded with HashBytes of the
// PostScript name; round 0 gives the name's tag, each further round the six
// letters the generator draws next.
std::string MakeSubsetTag(StringRef postScriptName, u32 round);

// A TrueType program of one glyph a width (at least one glyph, at most
// 65535), every glyph empty, of 1000 units per em: the program of a font
// that holds a face's characters only (kEmbedCharactersOnly), so that
// readers find and copy its text without drawing anything or looking for the
// face elsewhere.
std::string BuildGlyphlessProgram(const std::vector<u16>& widths);

class CVL_PDFFontEx_Data final : public CVL_PDFFontBaseEx_Data {
 public:
  CVL_PDFFontEx_Data();
  ~CVL_PDFFontEx_Data() override;

  // Reserves the numbers and fixes baseFont; 1, or 0 for a null document or
  // face or when no numbers can be had.
  u32 Init(CVL_PDFDocumentEx_Data* document, IVL_FontFaceDelegate* face, u32 vertical);
  // Writes the Type0 font and, for the resource that reserved them, the
  // shared objects. False when the Type0 or its CIDFont could not be
  // written (a write failure, or objects that could not be made).
  bool WriteFontObjects() override;

  IVL_FontFaceDelegate* face = nullptr;  // not owned
  std::string baseFont;
  u32 vertical = 0;
  u32 objectCount = 0;  // 5, or 1 for the second direction of a face

 private:
  struct Shared;
  // The resource that reserved the shared objects (this one, or the face's
  // resource of the other direction); null when there is none.
  CVL_PDFFontEx_Data* Owner();
  // Builds the shared objects once, in memory: pads the used glyphs, then
  // the ToUnicode map, the font program, the descriptor and the CIDFont.
  void PrepareShared();
  bool CommitShared();
  // The face's used glyphs, padded with the glyphs of its first characters
  // when it used fewer than ten.
  void CollectUsedGlyphs(std::vector<u32>* glyphs, std::vector<u32>* codes,
                         std::vector<u32>* advances);
  // The objects n + 1 to n + 4, made for CommitShared to write; null for an
  // object that cannot be made (the ToUnicode map, the program: FontFile2,
  // or FontFile3 for CFF), which is then neither written nor named.
  CVL_PDFIndirectEx_Data* WriteToUnicode(const std::vector<FontGlyphEntry>& entries);
  CVL_PDFIndirectEx_Data* WriteFontFile2(const std::vector<u32>& glyphs, FontProgramKind* kind, bool* subset);
  CVL_PDFIndirectEx_Data* WriteFontDescriptor(FontProgramKind program);
  CVL_PDFIndirectEx_Data* WriteCidFont(const std::vector<FontGlyphEntry>& entries);
  CVL_PDFDocumentEx_Data* Document() const;

  std::unique_ptr<Shared> shared_;
  bool embed_ = false;  // decided once, with the BaseFont
  bool charactersOnly_ = false;  // over a program without glyphs
  bool attempted_ = false;
  bool writeResult_ = false;
};

// The document's font resource for the face and direction (vertical
// nonzero: Identity-V), made on first use; null for a null document or face,
// or when it cannot be made.
CVL_PDFFontEx_Data* GetFontResource(CVL_PDFDocumentEx_Data* document, IVL_FontFaceDelegate* face,
                                    u32 vertical);
CVL_PDFFontEx_Data* CreateFontResource(CVL_PDFDocumentEx_Data* document, IVL_FontFaceDelegate* face,
                                       u32 vertical);

// The number of the document's CIDSystemInfo dictionary for (registry,
// ordering, supplement), written on first use; 0 when registry or ordering
// is empty or the object cannot be written.
u32 GetCIDSystemInfoObject(CVL_PDFDocumentEx_Data* document, StringRef registry, StringRef ordering,
                           i32 supplement);
