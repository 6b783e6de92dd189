// The fonts of one output document, and the font of a text run.
//
// Every glyph run arrives with the whole font program behind its font (GDI's
// TrueType file, valid during the call). FontCache keeps one CVL_FontFile
// per distinct program for the life of the document, over its own copy of
// the bytes, so that every run of a font draws with the same faces and the
// document's font stage writes each face once.
//
// A program is known by its bytes, never by a short key or by its names:
//  - the full 16-byte MD5 digest finds the file, and the bytes are compared
//    before it is taken (two programs with one digest get two files);
//  - the lookup by face name and size, which spares the digest on every new
//    page, takes a file only when the program is confirmed to be its own:
//    the same bytes, or GDI's same mapping of them (the address the bytes
//    were last found equal at, with the same size and the same leading
//    bytes, which hold the table directory and its checksums).
// Each page canvas remembers the font of its last run (PdfOutputCanvas), so
// consecutive runs of one font find their face without any lookup.
//
// ResolveFont also takes the embedding decision, once per face and the same
// way however the face was found (by name, or face 0 of a program without a
// face of that name): embedded when the run asks for it and the face can be
// embedded; otherwise not, and a face that was asked for but cannot be
// embedded is listed in the document's unembedded fonts. A face that is not
// embedded is drawn from its glyph outlines, and its PDF font holds only its
// characters (kEmbedCharactersOnly, over a program without glyphs), so that
// its text is still found and copied; a face without outlines (bitmap
// glyphs) keeps a font without a program (kEmbedNone). A program that does
// not load whole is never embedded. The decision is
// taken before the face's first text is drawn, which is when the document
// fixes its font resource.
#pragma once

#include <array>
#include <memory>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "common/vl_types.h"
#include "fonts/font_file.h"

class PdfOutputDocument;
struct PdfOutputCanvas;
struct OutputText;

class FontCache {
 public:
  FontCache() = default;
  ~FontCache() { Clear(); }
  FontCache(const FontCache&) = delete;
  FontCache& operator=(const FontCache&) = delete;

  // The font file of the program: the one made from equal bytes, else (with
  // create) a new one over a copy of them. Null for no data, size 0, no
  // file without create, a program of which no face opens, or no memory.
  CVL_FontFile* GetOrCreate(const u8* data, u32 size, bool create);
  // The first file (in the order they were made) whose program is this one
  // and that has a face of that name; writes the file and the face. No digest
  // is computed.
  bool FindFaceByName(WideStringRef name, const u8* data, u32 size, CVL_FontFile** file,
                      CVL_FontFace* face);
  // Whether face is the program's own: the same size and the bytes it was
  // made from (see above). file must be one of this cache's.
  bool HoldsProgram(const CVL_FontFile* file, const u8* data, u32 size);
  // Decides once whether the face is embedded (see above); later calls for
  // the same face change nothing.
  void DecideEmbedding(CVL_FontFace face, bool requested, WideStringRef faceName,
                       PdfOutputDocument* document);
  // What level text needs of a face, asked of it once per glyph and code:
  // the width of a glyph as the document's font gives it, in thousandths of
  // the em (its advance times 1000 / unitsPerEm, in whole numbers: the font
  // objects' own scaling), -1 when it has none (glyph 0, a face without an
  // em); and the glyph of a character as the face records it for text
  // (UseCharCode, horizontal).
  class FaceMetrics {
   public:
    explicit FaceMetrics(CVL_FontFace face) : face_(face) {}
    // Level text asks these a few times a glyph: what was asked before is
    // answered here.
    i32 GlyphWidth(u32 glyph) {
      return glyph < widths_.size() && widths_[glyph] != kNotAsked ? widths_[glyph] : AskGlyphWidth(glyph);
    }
    u32 GlyphOfCode(u32 code) {
      return code < glyphs_.size() && glyphs_[code] != kNotAsked ? static_cast<u32>(glyphs_[code])
                                                                : AskGlyphOfCode(code);
    }

   private:
    static constexpr i32 kNotAsked = -2;
    i32 AskGlyphWidth(u32 glyph);
    u32 AskGlyphOfCode(u32 code);

    CVL_FontFace face_;
    std::vector<i32> widths_;  // by glyph; kNotAsked until asked
    std::vector<i32> glyphs_;  // by code below 0x10000; kNotAsked until asked
  };
  // The face's metrics, for as long as the cache holds the face.
  FaceMetrics* GetFaceMetrics(CVL_FontFace face);
  // Releases every font file (and so the copies of the programs).
  void Clear();

  u32 GetFileCount() const { return static_cast<u32>(entries_.size()); }
  // How many digests were computed (each new program needs one).
  u32 GetDigestCount() const { return digests_; }

 private:
  using Digest = std::array<u8, 16>;
  struct DigestHash {
    size_t operator()(const Digest& d) const;
  };
  struct Entry {
    Digest digest{};
    u8* data = nullptr;  // the copy, owned by the file
    u32 size = 0;
    CVL_FontFile file;
    // GDI's address of the program when its bytes were last found equal.
    const u8* confirmedAt = nullptr;
  };

  bool Confirms(Entry* entry, const u8* data, u32 size);

  std::vector<std::unique_ptr<Entry>> entries_;  // in the order they were made
  std::unordered_multimap<Digest, Entry*, DigestHash> byDigest_;
  std::unordered_set<const void*> decided_;  // faces whose embedding is fixed
  std::unordered_map<const void*, std::unique_ptr<FaceMetrics>> metrics_;
  u32 digests_ = 0;
};

// The face to draw the text in (see above); false when the canvas has no
// page or document, the run has no font program, or no face opens from it.
bool ResolveFont(PdfOutputCanvas* canvas, const OutputText* text, CVL_FontFace* out);
