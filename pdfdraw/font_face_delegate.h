// The face of a font program as the drawing layer and everything above it
// sees it: the interface IVL_FontFaceDelegate, the words it answers in
// (FontFormat, FontStyleFlags, CharmapEncoding) and the one-pointer handle
// CVL_FontFace. The font layer (fonts/) implements the interface over
// FreeType; the canvas only calls it, so this header needs neither.
//
// A face answers in font units (unscaled) throughout. Character codes are
// full code points (a code above 0xFFFF is never cut to 16 bits); 0xFFFF
// (kNoCharCode) stands for "no character known". Glyph 0 is the font's
// missing glyph and stands for "no glyph".
//
// Faces belong to their font file; a handle does not own its face. Every
// operation is safe to call from several threads: the ones that touch
// FreeType or the used-glyph records take the face's own lock (what a caller
// does with the FreeType face GetFTFace gives is its own affair).
#pragma once

#include <string>
#include <vector>

#include "common/object_delegate.h"
#include "common/vl_types.h"
#include "pdfdraw/path.h"
#include "pdfwriter/pdf_tokens.h"

class IVL_Stream;

struct FT_FaceRec_;  // FreeType's face record (FT_Face is a pointer to it)

// The kind of font program, from FreeType's font format name.
enum FontFormat : u32 {
  kFontFormatOther = 0,
  kFontFormatTrueType = 1,
  kFontFormatType1 = 2,
  kFontFormatCidType1 = 3,
  kFontFormatCff = 4,
  kFontFormatPfr = 5,
  kFontFormatType42 = 6,
  kFontFormatWindowsFnt = 7,
  kFontFormatPcf = 8,
  kFontFormatBdf = 9,
};

// Bits of a face's style flags. The low ones are those of a PDF font
// descriptor's /Flags (which takes styleFlags & kFontDescriptorFlagMask).
constexpr u32 kFontStyleFixedPitch = 0x1;
constexpr u32 kFontStyleSerif = 0x2;
constexpr u32 kFontStyleSymbolic = 0x4;
constexpr u32 kFontStyleNonSymbolic = 0x20;
constexpr u32 kFontStyleItalic = 0x40;
constexpr u32 kFontStyleBold = 0x80;
constexpr u32 kFontStyleScalable = 1u << 28;
constexpr u32 kFontStyleFixedSizes = 1u << 29;
constexpr u32 kFontStyleRestrictedEmbedding = 1u << 30;  // fsType & 0x202
constexpr u32 kFontStyleNoSubsetting = 1u << 31;         // fsType & 0x100
constexpr u32 kFontDescriptorFlagMask = 0xF007F;

// How callers name a charmap; each number stands for one FreeType encoding.
enum CharmapEncoding : u32 {
  kCharmapNone = 0,
  kCharmapSymbol = 1,         // 'symb'
  kCharmapUnicode = 2,        // 'unic'
  kCharmapShiftJis = 3,       // 'sjis'
  kCharmapPrc = 4,            // 'gb  '
  kCharmapBig5 = 5,           // 'big5'
  kCharmapWansung = 6,        // 'wans'
  kCharmapJohab = 7,          // 'joha'
  kCharmapAdobeStandard = 8,  // 'ADOB'
  kCharmapAdobeExpert = 9,    // 'ADBE'
  kCharmapAdobeCustom = 10,   // 'ADBC'
  kCharmapAdobeLatin1 = 11,   // 'lat1'
  kCharmapOldLatin2 = 12,     // 'lat2'
  kCharmapAppleRoman = 13,    // 'armn'
};
constexpr u32 kCharmapEncodingCount = 14;

// Values of a face's embed flag (IVL_FontFaceDelegate::SetEmbedFlag).
constexpr u32 kEmbedNone = 0;
constexpr u32 kEmbedProgram = 1;
constexpr u32 kEmbedCharactersOnly = 2;

// "No character known" in code results and used-glyph records.
constexpr u32 kNoCharCode = 0xFFFF;

class IVL_FontFaceDelegate : public IVL_ObjectDelegate {
 public:
  // Release removes the face from its font file and destroys it. GetKey is
  // a number unique to the face within the process (never an address), so
  // maps keyed by it cannot collide and keep creation order.

  // --- The face record, read once when the face opened ---------------------
  virtual u32 GetFontFormat() = 0;  // FontFormat
  // The number of faces of the font program, and this face's index in it
  // (-1 before it opened).
  virtual i32 GetFaceCount() = 0;
  virtual FT_FaceRec_* GetFTFace() = 0;
  virtual i32 GetFaceIndex() = 0;
  // Copies of the names: style ("Regular" when the font has none), family
  // (the PostScript name when it has none), PostScript (the family name
  // when it has none). All three empty when the face opened without names.
  virtual void GetStyleName(std::string* out) = 0;
  virtual void GetFamilyName(std::string* out) = 0;
  virtual void GetPostScriptName(std::string* out) = 0;
  // The distinct family, full, PostScript and typographic family names of
  // the name table, in record order, decoded to UTF-16; replaces *out and
  // returns the count.
  virtual u32 GetNames(std::vector<std::u16string>* out) = 0;
  // Against the name list, exact and case-sensitive: 2 some name equals
  // name; else 1 some name contains it; else 0 it contains some name; else
  // -1 (also for an empty name or list).
  virtual i32 MatchName(WideStringRef name) = 0;
  virtual i32 GetUnitsPerEm() = 0;  // 0 for a bitmap font
  virtual i32 GetWeightClass() = 0;
  virtual i32 GetWidthClass() = 0;
  virtual u32 GetStyleFlags() = 0;  // kFontStyle* bits
  // xMin, yMin, width, height of the font's bounding box.
  virtual void GetBoundingBox(i32 out[4]) = 0;
  virtual f32 GetItalicAngle() = 0;  // degrees, 0 when beyond +-90
  virtual i32 GetAscent() = 0;
  virtual i32 GetDescent() = 0;
  virtual u16 GetFirstCharIndex() = 0;
  virtual u16 GetLastCharIndex() = 0;
  virtual u16 GetDefaultChar() = 0;
  virtual i32 GetLineGap() = 0;
  virtual i32 GetCapHeight() = 0;
  virtual i32 GetXHeight() = 0;
  virtual i32 GetStemV() = 0;  // 50 + weightClass / 65
  virtual i32 GetStemH() = 0;  // 0
  virtual i32 GetAverageWidth() = 0;
  virtual i32 GetMaxWidth() = 0;
  // The fixed width of a fixed-pitch face, else the advance of glyph 0.
  virtual i32 GetMissingWidth() = 0;
  virtual u32 GetCodePageRange1() = 0;
  virtual u32 GetCodePageRange2() = 0;
  // Two strings and a value no font fills (empty, empty, 0); returns 0.
  virtual i32 GetAuxiliaryInfo(std::string* first, std::string* second, u32* value) = 0;

  // --- Glyph lookup -------------------------------------------------------
  // The glyph of code in the current charmap (0 when it has none); with
  // vertical set, its vertical form where the font has one.
  virtual u32 GetGlyphIndex(u32 code, u32 vertical) = 0;
  // The vertical form of a glyph from the font's GSUB 'vrt2', then 'vert'
  // single substitutions; 0 when it has none.
  virtual u32 GetVerticalGlyph(u32 glyph) = 0;
  // 1 when the glyph has a vertical form other than itself.
  virtual u32 HasVerticalGlyph(u32 glyph) = 0;
  // The unscaled advances of a glyph; 0 when it cannot be loaded.
  virtual i32 GetHorizontalAdvance(u32 glyph) = 0;
  virtual i32 GetVerticalAdvance(u32 glyph) = 0;

  // --- Used glyphs (what the document's font objects will hold) -----------
  // The glyph for code in that direction, recorded as used (0 when the font
  // has none; also cached, so the next call asks FreeType nothing). Also
  // stored in *glyphOut when given.
  virtual u32 UseCharCode(u32 code, u32 vertical, u32* glyphOut) = 0;
  // UseCharCode for each character of the text, in order (see
  // CVL_FontFace::UseCharCodes), as one operation.
  virtual u32 UseCharCodes(WideStringRef text, u32 vertical, std::vector<u32>* glyphsOut) = 0;
  // Records glyph (its vertical form when vertical) as used and returns it;
  // 0 for a glyph below 1. *code in: the character it stands for, or
  // kNoCharCode to have the charmaps searched; out: the code recorded (a
  // glyph used before keeps its first code). *advance, when given and not
  // 0, is taken as the glyph's advance in font units.
  virtual u32 UseGlyph(i32 glyph, u32* code, u32 vertical, u32* advance) = 0;
  // Every code used in either direction (codes used vertically only where
  // also used horizontally), ascending, with the horizontal glyph and
  // advance; the count. The vectors are parallel and replaced.
  virtual u32 GetUsedCharCodes(std::vector<u32>* codes, std::vector<u32>* glyphs,
                               std::vector<u32>* advances) = 0;
  // Every used glyph (never glyph 0), ascending, with its code and advance;
  // the count. The vectors are parallel and replaced.
  virtual u32 GetUsedGlyphs(std::vector<u32>* glyphs, std::vector<u32>* codes,
                            std::vector<u32>* advances) = 0;
  // The number of codes cached for a direction (vertical nonzero or not).
  virtual u32 GetCachedCodeCount(u32 vertical) = 0;

  // --- Glyph to character -------------------------------------------------
  // The character a glyph stands for: the lowest code mapping to it in the
  // current charmap, else in the following charmaps in order (wrapping);
  // the charmap it was found in stays current. kNoCharCode when no charmap
  // maps it. The 16-bit forms give kNoCharCode for codes above 0xFFFF.
  // Each returns 1; the vector forms replace *codes and return the count.
  virtual u32 GetCharCode(u32 glyph, u32* code) = 0;
  virtual u32 GetCharCodes(const std::vector<u32>& glyphs, std::vector<u32>* codes) = 0;
  virtual u32 GetCharCode16(u32 glyph, u16* code) = 0;
  virtual u32 GetCharCodes16(const std::vector<u32>& glyphs, std::vector<u16>* codes) = 0;

  // --- Charmaps -----------------------------------------------------------
  virtual i32 GetCharmapCount() = 0;
  // CharmapEncoding of charmap index (0 for an index out of range or an
  // encoding without a number), of the current charmap (0 when none).
  virtual u32 GetCharmapEncoding(i32 index) = 0;
  virtual u32 GetCurrentCharmapEncoding() = 0;
  // Makes the font's charmap of that encoding current: 1, or 0 (the current
  // one stays) when the font has none or encoding is not a CharmapEncoding.
  virtual u32 SelectCharmap(u32 encoding) = 0;

  // --- Outlines -----------------------------------------------------------
  // Appends the glyph's outline to path (not cleared first), in ems (1.0 is
  // one em, y up), every contour closed. False when the glyph has no
  // outline to give (not loaded, a bitmap glyph, a broken outline).
  virtual bool GetGlyphOutline(u32 glyph, CVL_Path path) = 0;
  // FreeType's pixel size of the face (outlines set their own); FreeType's
  // error code.
  virtual i32 SetPixelSize(i32 pixels) = 0;

  // --- More of the name table and the font's tables -----------------------
  // The first name record of that ID (any platform), its nonzero bytes.
  virtual void GetVersionString(std::string* out) = 0;  // name ID 5
  virtual void GetLegalNotice(std::string* out) = 0;    // name ID 0
  virtual void GetFullName(std::string* out) = 0;       // name ID 4
  virtual void GetTrademark(std::string* out) = 0;      // name ID 7
  virtual u32 GetFsType() = 0;                          // the embedding bits, 16 of them
  virtual u32 IsFixedWidth() = 0;
  virtual i32 GetUnderlinePosition() = 0;
  virtual i32 GetUnderlineThickness() = 0;
  // CID-keyed CFF: whether the face is, and a glyph's CID (0 on error). A
  // CFF program outside an sfnt has its glyphs indexed by CID (as FreeType
  // loads them): its glyph index is the CID.
  virtual u32 IsCidKeyed() = 0;
  virtual u32 GetCidForGlyph(u32 glyph) = 0;

  // --- Embedding ----------------------------------------------------------
  // The embed flag (kEmbedProgram when the face opens): whether the document
  // embeds it (kEmbedProgram), names it only (kEmbedNone), or holds its
  // characters only, over a program without glyphs, while its glyphs are
  // drawn by other means (kEmbedCharactersOnly; pdf_font.h).
  virtual u32 SetEmbedFlag(u32 flag) = 0;  // returns flag
  virtual u32 GetEmbedFlag() = 0;
  // 1 when the font's licence lets it be embedded: its usage bits
  // (fsType & 0xF) are 0 or allow preview and print (0x4) or editing (0x8),
  // and it is not limited to bitmap embedding (0x200).
  virtual u32 IsEmbeddable() = 0;
  // 1 when the face's program loads whole (fonts/sfnt_check.h says what that
  // asks of an sfnt; a program that is no sfnt is not checked here), else 0:
  // a program that does not is never embedded, whatever the embed flag says.
  // Checked once, on the first call.
  virtual u32 ProgramLoadsWhole() = 0;

  // --- Font program output --------------------------------------------------
  // The program the document embeds, written at position 0 of out: a subset
  // of the glyphs (ascending ids) when the face allows subsetting and the
  // subsetter makes one, else the face's whole program. A face of a
  // collection comes out as a standalone font (never the collection), and
  // its subset is made by its face index. The whole program of an sfnt with
  // CID-keyed CFF outlines is its 'CFF ' table alone, the form in which
  // every reader selects its glyphs by CID. option nonzero keeps a math font
  // ("Cambria Math") whole. The bytes written; 0 when the program cannot be
  // had (nothing written). A face whose licence restricts embedding says so
  // on standard output and is written all the same: whether to embed is the
  // caller's decision (IsEmbeddable, the embed flag). A program that does
  // not load whole is not written (0). *subset, when given, says whether
  // what was written is a subset.
  virtual i64 WriteFontProgram(const std::vector<u32>& glyphs, IVL_Stream* out, u32 option,
                               bool* subset = nullptr) = 0;
  // WriteFontProgram over every used glyph with option 0; 0, writing
  // nothing, when no glyph is used.
  virtual i64 WriteUsedFontProgram(IVL_Stream* out) = 0;
  // A TrueType subset of the glyphs as the hexadecimal strings of a Type 42
  // font's sfnts array, appended to out; false (nothing appended) without a
  // subset.
  virtual bool WriteType42Sfnts(PdfTextStream& out, const std::vector<u32>& glyphs) = 0;
  // True when the face's family name is exactly "VevovOvivarIZI".
  virtual bool IsChromSymbolFont() = 0;

 protected:
  ~IVL_FontFaceDelegate() override = default;
};

// One pointer to a face, null when empty; it does not own the face. On an
// empty handle every method does nothing and returns 0, except
// GetFaceIndex (-1) and IsEmbeddable (1). ReleaseDelegateHandle and
// GetDelegateHandleKey (object_delegate.h) serve it as every handle.
struct CVL_FontFace : CVL_ObjectHandle {
  IVL_FontFaceDelegate* Get() const { return static_cast<IVL_FontFaceDelegate*>(delegate); }

  i32 GetFaceIndex() const { return delegate ? Get()->GetFaceIndex() : -1; }
  u32 GetGlyphIndex(u32 code, u32 vertical) const {
    return delegate ? Get()->GetGlyphIndex(code, vertical) : 0;
  }
  u32 UseGlyph(i32 glyph, u32* code, u32 vertical, u32* advance) const {
    return delegate ? Get()->UseGlyph(glyph, code, vertical, advance) : 0;
  }
  // UseCharCode for each character of the text, in order: a surrogate pair
  // is one character (one code above 0xFFFF), any other unit one character.
  // Appends each glyph (0 where the face has none) to *glyphsOut when given;
  // returns how many were nonzero. An empty handle or text: 0, nothing
  // appended.
  u32 UseCharCodes(WideStringRef text, u32 vertical, std::vector<u32>* glyphsOut) const;
  void SetEmbedFlag(u32 flag) const {
    if (delegate) Get()->SetEmbedFlag(flag);
  }
  u32 IsEmbeddable() const { return delegate ? Get()->IsEmbeddable() : 1; }
  u32 GetCharCodes(const std::vector<u32>& glyphs, std::vector<u32>* codes) const {
    return delegate ? Get()->GetCharCodes(glyphs, codes) : 0;
  }
  i32 GetCharmapCount() const { return delegate ? Get()->GetCharmapCount() : 0; }
  u32 GetCharmapEncoding(i32 index) const {
    return delegate ? Get()->GetCharmapEncoding(index) : 0;
  }
  u32 GetCurrentCharmapEncoding() const {
    return delegate ? Get()->GetCurrentCharmapEncoding() : 0;
  }
  u32 SelectCharmap(u32 encoding) const { return delegate ? Get()->SelectCharmap(encoding) : 0; }
};

bool IsHandleValid(const CVL_FontFace& handle);
