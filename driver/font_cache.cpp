#include "driver/font_cache.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include "driver/output_emitters.h"
#include "driver/pdf_output.h"
#include "pdfwriter/md5.h"

namespace {

// The leading bytes compared when GDI hands the same mapping again: they
// hold the table directory of a font (or of a collection's first fonts),
// whose entries carry each table's checksum.
constexpr u32 kLeadingBytes = 1024;

bool SameName(const std::u16string& memo, const std::u16string& name) { return memo == name; }

}  // namespace

// An MD5 digest is already evenly spread, so its first bytes serve as the hash.
size_t FontCache::DigestHash::operator()(const Digest& d) const {
  size_t h;
  std::memcpy(&h, d.data(), sizeof h);
  return h;
}

// The address confirmed last needs only its leading bytes compared; another address is compared in
// full and then remembered, so a mapping handed in run after run stays cheap.
bool FontCache::Confirms(Entry* entry, const u8* data, u32 size) {
  if (!data || entry->size != size) return false;
  if (data == entry->confirmedAt)
    return std::memcmp(data, entry->data, std::min(size, kLeadingBytes)) == 0;
  if (data != entry->data && std::memcmp(data, entry->data, size) != 0) return false;
  entry->confirmedAt = data;
  return true;
}

CVL_FontFile* FontCache::GetOrCreate(const u8* data, u32 size, bool create) {
  if (!data || size == 0 || !create) return nullptr;
  Digest digest;
  if (!Md5Digest(data, size, digest.data())) return nullptr;
  ++digests_;
  // The digest only narrows the search: programs that share one but differ in bytes get separate
  // entries under the same key.
  const auto [first, last] = byDigest_.equal_range(digest);
  for (auto it = first; it != last; ++it) {
    if (Confirms(it->second, data, size)) return &it->second->file;
  }
  auto entry = std::make_unique<Entry>();
  // Later comparisons read this copy, so they do not depend on the caller's buffer staying mapped.
  u8* copy = static_cast<u8*>(std::malloc(size));
  if (!copy) return nullptr;
  std::memcpy(copy, data, size);
  if (entry->file.Create(copy, size, 1, 0) <= 0) {
    std::free(copy);  // no face opened: the bytes stayed ours
    return nullptr;
  }
  entry->digest = digest;
  entry->data = copy;
  entry->size = size;
  entry->confirmedAt = data;
  // The index keeps a plain pointer, which stays good as entries_ grows because each Entry has its
  // own allocation.
  Entry* made = entry.get();
  entries_.push_back(std::move(entry));
  byDigest_.emplace(digest, made);
  return &made->file;
}

bool FontCache::FindFaceByName(WideStringRef name, const u8* data, u32 size, CVL_FontFile** file,
                               CVL_FontFace* face) {
  for (const auto& entry : entries_) {
    if (entry->size != size) continue;
    CVL_FontFace found;
    entry->file.FindFaceByName(&found, name);
    // The name is checked before the bytes, since confirming a new address may read the whole
    // program.
    if (!IsHandleValid(found) || !Confirms(entry.get(), data, size)) continue;
    *file = &entry->file;
    *face = found;
    return true;
  }
  return false;
}

// The file is matched by address without being dereferenced, so a pointer the cache no longer
// holds gives false.
bool FontCache::HoldsProgram(const CVL_FontFile* file, const u8* data, u32 size) {
  for (const auto& entry : entries_) {
    if (&entry->file == file) return Confirms(entry.get(), data, size);
  }
  return false;
}

void FontCache::DecideEmbedding(CVL_FontFace face, bool requested, WideStringRef faceName,
                                PdfOutputDocument* document) {
  if (!IsHandleValid(face) || !decided_.insert(face.delegate).second) return;
  // Only TrueType and CFF programs can be embedded at all, and only those
  // that load whole: a damaged program is drawn from its outlines, as one
  // whose licence refuses embedding.
  const u32 format = face.Get()->GetFontFormat();
  const bool embeddable = face.IsEmbeddable() && (format == kFontFormatTrueType || format == kFontFormatCff) &&
                          face.Get()->ProgramLoadsWhole();
  // A face that is not embedded is drawn from its outlines, and its font
  // holds its characters only; a face without outlines (bitmap glyphs) is
  // left to the reader's fonts.
  const bool outlines = (face.Get()->GetStyleFlags() & kFontStyleScalable) != 0;
  face.SetEmbedFlag(requested && embeddable ? kEmbedProgram : outlines ? kEmbedCharactersOnly : kEmbedNone);
  if (requested && !embeddable && document) document->AddUnembeddedFont(faceName);
}

// Width in thousandths of the em, cut to a whole number: an advance of 1229 in a 2048-unit em
// gives 600. A result of -1 means no usable width, on which ShowLevelGlyphs starts a new text
// matrix.
i32 FontCache::FaceMetrics::AskGlyphWidth(u32 glyph) {
  if (glyph == 0 || glyph > 0xFFFF) return -1;
  // At least doubling keeps rising glyph numbers from resizing the table each time: with 300
  // entries, glyph 300 grows it to 600.
  if (glyph >= widths_.size()) widths_.resize(std::max<size_t>(glyph + 1, widths_.size() * 2), kNotAsked);
  i32& width = widths_[glyph];
  if (width == kNotAsked) {
    const i64 unitsPerEm = face_.Get()->GetUnitsPerEm();
    const i64 advance = face_.Get()->GetHorizontalAdvance(glyph);
    width = unitsPerEm > 0 ? static_cast<i32>(advance * 1000 / unitsPerEm) : -1;
  }
  return width;
}

u32 FontCache::FaceMetrics::AskGlyphOfCode(u32 code) {
  if (code > 0xFFFF) return face_.Get()->UseCharCode(code, 0, nullptr);
  // Doubling stops at 65536 entries, as higher codes are answered above without being stored:
  // 40000 entries grow to 65536, not 80000.
  if (code >= glyphs_.size()) glyphs_.resize(std::max<size_t>(code + 1, std::min<size_t>(glyphs_.size() * 2, 0x10000)), kNotAsked);
  i32& glyph = glyphs_[code];
  if (glyph == kNotAsked) glyph = static_cast<i32>(face_.Get()->UseCharCode(code, 0, nullptr));
  return static_cast<u32>(glyph);
}

FontCache::FaceMetrics* FontCache::GetFaceMetrics(CVL_FontFace face) {
  if (!IsHandleValid(face)) return nullptr;
  std::unique_ptr<FaceMetrics>& metrics = metrics_[face.delegate];
  if (!metrics) metrics = std::make_unique<FaceMetrics>(face);
  return metrics.get();
}

void FontCache::Clear() {
  // The index points into entries_ and the metrics hold faces of its files, so both go before the
  // files are released.
  byDigest_.clear();
  decided_.clear();
  metrics_.clear();
  for (auto& entry : entries_) entry->file.Release();
  entries_.clear();
}

// --- The font of a run ----------------------------------------------------------------------

bool ResolveFont(PdfOutputCanvas* canvas, const OutputText* text, CVL_FontFace* out) {
  *out = CVL_FontFace();
  if (!canvas || !text || !canvas->page || !canvas->page->document) return false;
  PdfOutputDocument* document = canvas->page->document;
  FontCache* cache = document->GetFontCache();
  if (!cache || !text->fontProgram || text->fontProgramSize == 0) return false;

  // The font of the canvas's last run.
  if (canvas->lastFontFile && canvas->lastFontSize == text->fontProgramSize &&
      SameName(canvas->lastFace, text->faceName) && SameName(canvas->lastFamily, text->familyName) &&
      SameName(canvas->lastStyle, text->styleName) && SameName(canvas->lastUnique, text->uniqueName) &&
      cache->HoldsProgram(canvas->lastFontFile, text->fontProgram, text->fontProgramSize)) {
    // The embedding decision was already made when this font was recorded below.
    canvas->lastFontFile->GetFaceAt(out, canvas->lastFaceIndex);
    if (!IsHandleValid(*out)) canvas->lastFontFile->GetFaceAt(out, 0);
    return IsHandleValid(*out);
  }

  CVL_FontFile* file = nullptr;
  if (!cache->FindFaceByName(text->faceName, text->fontProgram, text->fontProgramSize, &file, out)) {
    // A program lacking a face of the run's name comes here even when held; the digest then finds
    // its existing entry.
    file = cache->GetOrCreate(text->fontProgram, text->fontProgramSize, true);
    if (!file) return false;
    file->FindFaceByName(out, text->faceName);
    // A program without a face of the run's name is drawn in its first face.
    if (!IsHandleValid(*out)) file->GetFaceAt(out, 0);
    if (!IsHandleValid(*out)) return false;
  }
  cache->DecideEmbedding(*out, text->embedRequest == 1, text->faceName, document);

  // Recorded only on success, so a failed run leaves the previous font in place for the next
  // comparison.
  canvas->lastFamily = text->familyName;
  canvas->lastStyle = text->styleName;
  canvas->lastFace = text->faceName;
  canvas->lastUnique = text->uniqueName;
  canvas->lastFontSize = text->fontProgramSize;
  canvas->lastFontFile = file;
  canvas->lastFaceIndex = out->GetFaceIndex();
  return true;
}
