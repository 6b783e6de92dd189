// Font program output: the program a document embeds for a face (a subset of
// the used glyphs, or the whole program), and the Type 42 sfnts strings of a
// subset.
//
// Programs are written by the face's own index into its font file, never by a
// name: a name can match another face of a collection. A collection itself is
// never written: its face comes out as a standalone font made from its own
// tables, or not at all.
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_TRUETYPE_TABLES_H
#include FT_TRUETYPE_TAGS_H
#include FT_CID_H

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>

#include "fonts/font_face.h"
#include "fonts/font_file.h"
#include "fonts/font_program.h"
#include "fonts/font_subsetter.h"
#include "fonts/sfnt_check.h"
#include "pdfwriter/pdf_serialize.h"
#include "pdfwriter/pdf_stream.h"
#include "windows.h"

namespace {

u32 ReadBe16(const u8* p) { return (static_cast<u32>(p[0]) << 8) | p[1]; }
u32 ReadBe32(const u8* p) { return (ReadBe16(p) << 16) | ReadBe16(p + 2); }

bool IsCollection(const u8* data, u32 size) {
  return size >= 4 && std::memcmp(data, "ttcf", 4) == 0;
}

bool EqualsIgnoringAsciiCase(const std::string& a, const char* b) {
  const size_t n = std::strlen(b);
  if (a.size() != n) return false;
  for (size_t i = 0; i < n; ++i) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// Where the table tag of the font at faceIndex (a member of a collection, or
// the single font) lies in data; false when the font has no such table or
// its directory does not fit.
bool FindSfntTable(const u8* data, u32 size, i32 faceIndex, u32 tag, u32* offset, u32* length) {
  u64 directory = 0;
  if (IsCollection(data, size)) {
    if (size < 12 || faceIndex < 0 || static_cast<u32>(faceIndex) >= ReadBe32(data + 8)) return false;
    const u64 at = 12 + 4ull * static_cast<u32>(faceIndex);
    if (at + 4 > size) return false;
    directory = ReadBe32(data + at);
  } else if (faceIndex != 0) {
    return false;
  }
  if (directory + 12 > size) return false;
  const u32 tables = ReadBe16(data + directory + 4);
  if (directory + 12 + 16ull * tables > size) return false;
  for (u32 i = 0; i < tables; ++i) {
    const u8* record = data + directory + 12 + 16 * i;
    if (ReadBe32(record) != tag) continue;
    *offset = ReadBe32(record + 8);
    *length = ReadBe32(record + 12);
    return *length > 0 && static_cast<u64>(*offset) + *length <= size;
  }
  return false;
}

// A C-heap buffer from the subsetter, freed at the end of the scope.
struct HeapBuffer {
  u8* data = nullptr;
  ~HeapBuffer() { std::free(data); }
};

// Writes all of the bytes at position 0; the count written, 0 when the
// stream took fewer.
i64 WriteProgram(IVL_Stream* out, const u8* data, u64 size) {
  return WriteAllToStream(out, 0, data, size) == size ? static_cast<i64>(size) : 0;
}

void PutBe16(std::vector<u8>& v, u32 x) {
  v.push_back(static_cast<u8>(x >> 8));
  v.push_back(static_cast<u8>(x));
}
void PutBe32(std::vector<u8>& v, u32 x) {
  PutBe16(v, x >> 16);
  PutBe16(v, x);
}

// A FreeType library and a face of its own over a buffer.
class OwnFace {
 public:
  OwnFace(const u8* data, i32 size) {
    if (FT_Init_FreeType(&library_) != 0) {
      library_ = nullptr;
      return;
    }
    if (FT_New_Memory_Face(library_, data, size, 0, &face_) != 0) face_ = nullptr;
  }
  ~OwnFace() {
    if (face_) FT_Done_Face(face_);
    if (library_) FT_Done_FreeType(library_);
  }
  OwnFace(const OwnFace&) = delete;
  OwnFace& operator=(const OwnFace&) = delete;
  FT_Face get() const { return face_; }

 private:
  FT_Library library_ = nullptr;
  FT_Face face_ = nullptr;
};

// The tables of a Type 42 font, in the order they are written.
constexpr const char* kType42Tables[] = {"head", "hhea", "maxp", "hmtx", "fpgm", "prep",
                                         "cvt ", "loca", "vmtx", "vhea", "glyf"};

FT_ULong TagOf(const char* name) {
  return FT_MAKE_TAG(name[0], name[1], name[2], name[3]);
}

}  // namespace

// --- The embedded program ------------------------------------------------------------------

bool CVL_FontFaceDelegate::GetProgramBytes(std::vector<u8>* fileBytes, const u8** data, u32* size) {
  if (!owner_) return false;
  const std::string& path = owner_->GetPath();
  if (path.empty()) {
    *data = owner_->GetData();
    *size = owner_->GetSize();
    return *data && *size;
  }
  // Read access only, and only a file that exists: reading a font never
  // creates or locks one.
  HANDLE handle = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  if (!handle || handle == INVALID_HANDLE_VALUE) return false;
  CVL_Stream file(handle, 0);
  const u64 length = file.GetSize();
  if (length == 0 || length >= 0x80000000u) return false;
  fileBytes->resize(static_cast<size_t>(length));
  if (file.Read(fileBytes->data(), 0, static_cast<u32>(length)) != length) return false;
  *data = fileBytes->data();
  *size = static_cast<u32>(fileBytes->size());
  return true;
}

std::vector<u32> CVL_FontFaceDelegate::ProgramGlyphIds(const std::vector<u32>& glyphs) {
  std::lock_guard<std::recursive_mutex> hold(mutex_);
  if (!face_ || FT_IS_SFNT(face_) || !IsCidKeyed()) return glyphs;
  // FreeType's glyph index here is the CID; the program's own glyph of each
  // CID comes from its charset (glyph to CID, walked once).
  std::map<u32, u32> glyphOfCid;
  for (u32 gid = 0; gid <= 0xFFFF; ++gid) {
    FT_UInt cid = 0;
    if (FT_Get_CID_From_Glyph_Index(face_, gid, &cid) != 0) break;
    glyphOfCid.emplace(cid, gid);
  }
  std::vector<u32> ids;
  ids.reserve(glyphs.size());
  for (u32 cid : glyphs) {
    if (const auto hit = glyphOfCid.find(cid); hit != glyphOfCid.end()) ids.push_back(hit->second);
  }
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  return ids;
}

u32 CVL_FontFaceDelegate::ProgramLoadsWhole() {
  std::lock_guard<std::recursive_mutex> hold(mutex_);
  if (loadsWhole_ < 0) {
    std::vector<u8> fileBytes;
    const u8* data = nullptr;
    u32 size = 0;
    if (!GetProgramBytes(&fileBytes, &data, &size))
      loadsWhole_ = 0;
    else
      loadsWhole_ = !IsSfntData(data, size) || SfntFaceLoadsWhole(data, size, faceIndex_) ? 1 : 0;
  }
  return static_cast<u32>(loadsWhole_);
}

i64 CVL_FontFaceDelegate::WriteFontProgram(const std::vector<u32>& glyphs, IVL_Stream* out,
                                           u32 option, bool* subset) {
  if (subset) *subset = false;
  if (!out || !ProgramLoadsWhole()) return 0;
  if (styleFlags_ & kFontStyleRestrictedEmbedding) {
    std::fputs("MVL_FONTSTYLE_CANNOTBEEMBEDDED\n", stdout);
    std::fflush(stdout);
  }
  std::vector<u8> fileBytes;
  const u8* data = nullptr;
  u32 size = 0;
  if (!GetProgramBytes(&fileBytes, &data, &size)) return 0;

  const bool noSubset = (styleFlags_ & kFontStyleNoSubsetting) || glyphs.empty();
  const bool keepWhole = option != 0 && EqualsIgnoringAsciiCase(familyName_, "Cambria Math");
  if (!noSubset && !keepWhole) {
    const std::vector<u32> ids = ProgramGlyphIds(glyphs);
    // A CID-keyed CFF face's codes are CIDs, which the subset's charset
    // keeps whatever ids its glyphs take: its kept glyphs are renumbered,
    // which leaves out a filler charstring, offset and FDSelect entry for
    // every glyph id not kept (200 ideographs of Noto Sans CJK: 121 KB
    // against 301 KB). Every other face's codes are its glyph ids, which
    // stay.
    const u8 renumber = fontFormat_ == kFontFormatCff && IsCidKeyed() ? 1 : 0;
    std::vector<u32> newIds(renumber ? ids.size() : 0);
    HeapBuffer program;
    const i32 made = CreateFaceSubset(faceIndex_, data, size, ids.data(), static_cast<u32>(ids.size()),
                                      &program.data, renumber, renumber ? newIds.data() : nullptr);
    if (made > 0 && program.data) {
      const i64 written = WriteProgram(out, program.data, static_cast<u64>(made));
      if (subset) *subset = written > 0;
      return written;
    }
  }

  if (fontFormat_ == kFontFormatCff && IsSfntData(data, size) && IsCidKeyed()) {
    u32 offset = 0, length = 0;
    if (!FindSfntTable(data, size, faceIndex_, FT_MAKE_TAG('C', 'F', 'F', ' '), &offset, &length))
      return 0;
    return WriteProgram(out, data + offset, length);
  }
  if (!IsCollection(data, size)) return WriteProgram(out, data, size);
  HeapBuffer standalone;
  const i32 made = CreateStandaloneFace(faceIndex_, data, size, &standalone.data);
  if (made <= 0 || !standalone.data) return 0;
  return WriteProgram(out, standalone.data, static_cast<u64>(made));
}

i64 CVL_FontFaceDelegate::WriteUsedFontProgram(IVL_Stream* out) {
  std::vector<u32> glyphs;
  if (GetUsedGlyphs(&glyphs, nullptr, nullptr) == 0) return 0;
  return WriteFontProgram(glyphs, out, 0);
}

bool CVL_FontFaceDelegate::IsChromSymbolFont() {
  return face_ && face_->family_name && std::strcmp(face_->family_name, "VevovOvivarIZI") == 0;
}

// --- Type 42 strings -----------------------------------------------------------------------

bool CVL_FontFaceDelegate::WriteType42Sfnts(PdfTextStream& out, const std::vector<u32>& glyphs) {
  std::vector<u8> fileBytes;
  const u8* data = nullptr;
  u32 size = 0;
  if (glyphs.empty() || !GetProgramBytes(&fileBytes, &data, &size)) return false;
  HeapBuffer subset;
  const i32 subsetSize = CreateFaceSubset(faceIndex_, data, size, glyphs.data(),
                                          static_cast<u32>(glyphs.size()), &subset.data, 0, nullptr);
  if (subsetSize <= 0 || !subset.data) return false;

  OwnFace own(subset.data, subsetSize);
  if (!own.get()) return false;
  const auto* head = static_cast<const TT_Header*>(FT_Get_Sfnt_Table(own.get(), FT_SFNT_HEAD));
  if (!head) return false;
  const i32 locFormat = head->Index_To_Loc_Format;

  struct Loaded {
    const char* tag;
    std::vector<u8> bytes;
  };
  std::vector<Loaded> tables;
  for (const char* tag : kType42Tables) {
    FT_ULong length = 0;
    if (FT_Load_Sfnt_Table(own.get(), TagOf(tag), 0, nullptr, &length) != 0 || length == 0) continue;
    Loaded table{tag, std::vector<u8>(length)};
    if (FT_Load_Sfnt_Table(own.get(), TagOf(tag), 0, table.bytes.data(), &length) != 0) continue;
    tables.push_back(std::move(table));
  }
  if (tables.empty()) return false;

  // The end of each requested glyph in glyf, from loca.
  std::vector<u64> splits{0};
  const Loaded* loca = nullptr;
  for (const Loaded& t : tables) {
    if (std::strcmp(t.tag, "loca") == 0) loca = &t;
  }
  if (loca && (locFormat == 0 || locFormat == 1)) {
    for (u32 g : glyphs) {
      const u64 at = locFormat == 0 ? 2ull * g + 2 : 4ull * g + 4;
      const u64 width = locFormat == 0 ? 2 : 4;
      if (at + width > loca->bytes.size()) break;
      const u8* p = loca->bytes.data() + at;
      splits.push_back(locFormat == 0 ? 2ull * ReadBe16(p) : ReadBe32(p));
    }
  }
  std::sort(splits.begin(), splits.end());

  // The directory: records sorted by tag (as the sfnt format asks), the
  // tables' data in the order of the list above, each padded to four bytes
  // (a record gives the table's own length).
  std::vector<u32> lengths;
  for (Loaded& t : tables) {
    lengths.push_back(static_cast<u32>(t.bytes.size()));
    t.bytes.resize((t.bytes.size() + 3) & ~size_t{3}, 0);
  }
  const u32 count = static_cast<u32>(tables.size());
  u32 power = 1, log2 = 0;
  while (power * 2 <= count) power *= 2, ++log2;
  std::vector<u8> directory;
  PutBe32(directory, 0x00010000);
  PutBe16(directory, count);
  PutBe16(directory, 16 * power);
  PutBe16(directory, log2);
  PutBe16(directory, 16 * count - 16 * power);
  std::vector<std::pair<std::string, std::array<u32, 3>>> records;
  u32 offset = 12 + 16 * count;
  for (size_t i = 0; i < tables.size(); ++i) {
    const Loaded& t = tables[i];
    // head's checksum is taken with its checkSumAdjustment as zero.
    u32 checksum = ComputeTableChecksum(t.bytes);
    if (std::strcmp(t.tag, "head") == 0 && t.bytes.size() >= 12) checksum -= ReadBe32(t.bytes.data() + 8);
    records.push_back({t.tag, {checksum, offset, lengths[i]}});
    offset += static_cast<u32>(t.bytes.size());
  }
  std::sort(records.begin(), records.end());
  for (const auto& [tag, values] : records) {
    directory.insert(directory.end(), tag.begin(), tag.end());
    for (u32 v : values) PutBe32(directory, v);
  }

  WriteSfntHexString(directory, out);
  for (const Loaded& t : tables) {
    if (std::strcmp(t.tag, "glyf") != 0) {
      WriteSfntHexString(t.bytes, out);
      continue;
    }
    // glyf is cut only between glyphs, into pieces that each fit a string.
    u64 start = 0, previous = 0;
    for (u64 split : splits) {
      if (split >= t.bytes.size()) break;
      if (split - start > kSfntStringMaxData - 1 && previous > start) {
        WriteSfntHexString(std::vector<u8>(t.bytes.begin() + static_cast<i64>(start),
                                           t.bytes.begin() + static_cast<i64>(previous)),
                           out);
        start = previous;
      }
      previous = split;
    }
    WriteSfntHexString(std::vector<u8>(t.bytes.begin() + static_cast<i64>(start), t.bytes.end()),
                       out);
  }
  return true;
}

void WriteSfntHexString(const std::vector<u8>& bytes, PdfTextStream& out) {
  static const char kDigits[] = "0123456789abcdef";
  size_t begin = 0;
  for (;;) {
    const size_t left = bytes.size() - begin;
    const size_t take = left >= 0xFFFF ? kSfntStringMaxData : left;
    out.Append("<\n");
    for (size_t line = 0; line < take; line += 31) {
      out.Append("  ");
      const size_t end = std::min(take, line + 31);
      for (size_t i = line; i < end; ++i) {
        const u8 b = bytes[begin + i];
        out.Put(kDigits[b >> 4]);
        out.Put(kDigits[b & 15]);
      }
      out.Put('\n');
    }
    out.Append("  00\n>\n");
    begin += take;
    if (take == left) break;
  }
}

u32 ComputeTableChecksum(const std::vector<u8>& bytes) {
  u32 sum = 0;
  for (size_t i = 0; i < bytes.size(); i += 4) {
    u32 word = 0;
    for (size_t k = 0; k < 4; ++k) word = (word << 8) | (i + k < bytes.size() ? bytes[i + k] : 0);
    sum += word;
  }
  return sum;
}
