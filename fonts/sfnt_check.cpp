#include "fonts/sfnt_check.h"

#include <cstring>
#include <utility>
#include <vector>

#include "fonts/graph_cycle.h"

namespace {

constexpr u32 Tag(const char (&name)[5]) {
  return (static_cast<u32>(static_cast<u8>(name[0])) << 24) | (static_cast<u32>(static_cast<u8>(name[1])) << 16) |
         (static_cast<u32>(static_cast<u8>(name[2])) << 8) | static_cast<u8>(name[3]);
}

// Composite glyph flags.
constexpr u32 kArgsAreWords = 0x0001;
constexpr u32 kHaveScale = 0x0008;
constexpr u32 kMoreComponents = 0x0020;
constexpr u32 kHaveXYScale = 0x0040;
constexpr u32 kHaveTwoByTwo = 0x0080;
constexpr u32 kGlyphHeaderSize = 10;
// The glyph names every post table of version 2 has without storing them.
constexpr u32 kStandardGlyphNames = 258;

// A window of the program's bytes with bounds-checked big-endian reads.
struct Bytes {
  const u8* data = nullptr;
  u64 size = 0;

  bool Fits(u64 at, u64 count) const { return at <= size && count <= size - at; }
  u32 U16(u64 at) const { return (static_cast<u32>(data[at]) << 8) | data[at + 1]; }
  u32 U32(u64 at) const { return (U16(at) << 16) | U16(at + 2); }
  Bytes Sub(u64 at, u64 count) const { return Bytes{data + at, count}; }
};

// The tables of one face's directory.
class Directory {
 public:
  bool Read(Bytes file, i32 faceIndex) {
    u64 at = 0;
    if (!file.Fits(0, 12)) return false;
    if (file.U32(0) == Tag("ttcf")) {
      if (faceIndex < 0) return false;
      const u64 slot = 12 + 4ull * static_cast<u32>(faceIndex);
      if (static_cast<u32>(faceIndex) >= file.U32(8) || !file.Fits(slot, 4)) return false;
      at = file.U32(slot);
    } else if (faceIndex != 0) {
      return false;
    }
    if (!file.Fits(at, 12)) return false;
    const u32 version = file.U32(at);
    if (version != 0x00010000 && version != Tag("true") && version != Tag("OTTO")) return false;
    const u32 count = file.U16(at + 4);
    if (!file.Fits(at + 12, 16ull * count)) return false;
    for (u32 i = 0; i < count; ++i) {
      const u64 record = at + 12 + 16ull * i;
      const u64 offset = file.U32(record + 8), length = file.U32(record + 12);
      if (!file.Fits(offset, length)) return false;  // a table cut off by the end of the bytes
      tables_.push_back({file.U32(record), file.Sub(offset, length)});
    }
    return true;
  }
  const Bytes* Find(u32 tag) const {
    for (const auto& [t, bytes] : tables_) {
      if (t == tag) return &bytes;
    }
    return nullptr;
  }

 private:
  std::vector<std::pair<u32, Bytes>> tables_;
};

bool HorizontalMetricsFit(const Bytes* hhea, const Bytes* hmtx, u32 glyphs) {
  if (!hhea && !hmtx) return true;
  if (!hhea || !hmtx || !hhea->Fits(34, 2)) return false;
  const u32 metrics = hhea->U16(34);
  if (metrics == 0) return false;
  const u64 full = metrics < glyphs ? metrics : glyphs;
  return hmtx->size >= 4 * full + 2 * (glyphs - full);
}

// The glyph offsets of loca: one a glyph and one more, ascending, the last
// within glyf; kept in *offsets unless it is null.
bool ReadLoca(const Bytes& loca, u32 format, u32 glyphs, u64 glyfSize, std::vector<u64>* offsets) {
  if (format > 1) return false;
  const u64 width = format == 0 ? 2 : 4;
  if (loca.size < width * (glyphs + 1ull)) return false;
  if (offsets) offsets->resize(glyphs + 1ull);
  u64 previous = 0;
  for (u32 g = 0; g <= glyphs; ++g) {
    const u64 offset = format == 0 ? 2ull * loca.U16(2ull * g) : loca.U32(4ull * g);
    if (offset < previous) return false;
    previous = offset;
    if (offsets) (*offsets)[g] = offset;
  }
  return previous <= glyfSize;
}

// The components of every glyph, all in one list: glyph g's are
// list[first[g]] to list[first[g + 1]] (none for a simple glyph), so that a
// font of many glyphs costs two arrays, not one list a glyph.
struct ComponentGraph {
  std::vector<u32> first;  // one a glyph and one more
  std::vector<u32> list;

  u32 Count(u32 glyph) const { return first[glyph + 1] - first[glyph]; }
  u32 Component(u32 glyph, u32 i) const { return list[first[glyph] + i]; }
};

// The components of every composite glyph; false when a composite's records
// run past its bytes or name a glyph the font does not have.
bool ReadComponents(const Bytes& glyf, const std::vector<u64>& offsets, u32 glyphs, ComponentGraph* components) {
  components->first.assign(glyphs + 1ull, 0);
  components->list.clear();
  for (u32 g = 0; g < glyphs; ++g) {
    components->first[g] = static_cast<u32>(components->list.size());
    const u64 length = offsets[g + 1] - offsets[g];
    if (length == 0) continue;
    const Bytes glyph = glyf.Sub(offsets[g], length);
    if (length < kGlyphHeaderSize) return false;
    if (!(glyph.U16(0) & 0x8000)) continue;  // contours >= 0: a simple glyph
    u64 at = kGlyphHeaderSize;
    for (u32 flags = kMoreComponents; flags & kMoreComponents;) {
      if (!glyph.Fits(at, 4)) return false;
      flags = glyph.U16(at);
      const u32 component = glyph.U16(at + 2);
      if (component >= glyphs) return false;
      components->list.push_back(component);
      at += 4 + ((flags & kArgsAreWords) ? 4 : 2);
      if (flags & kHaveScale)
        at += 2;
      else if (flags & kHaveXYScale)
        at += 4;
      else if (flags & kHaveTwoByTwo)
        at += 8;
      if (at > length) return false;
    }
  }
  components->first[glyphs] = static_cast<u32>(components->list.size());
  return true;
}

bool PostNamesFit(const Bytes& post) {
  if (!post.Fits(0, 4) || post.U32(0) != 0x00020000) return true;  // no names stored
  if (!post.Fits(32, 2)) return false;
  const u32 count = post.U16(32);
  if (!post.Fits(34, 2ull * count)) return false;
  u32 highest = 0;
  for (u32 i = 0; i < count; ++i) {
    const u32 index = post.U16(34 + 2ull * i);
    if (index > highest) highest = index;
  }
  if (highest < kStandardGlyphNames) return true;
  u64 at = 34 + 2ull * count;
  for (u32 name = kStandardGlyphNames; name <= highest; ++name) {
    if (!post.Fits(at, 1) || !post.Fits(at + 1, post.data[at])) return false;
    at += 1 + post.data[at];
  }
  return true;
}

// The checks of both entries; the glyph offsets go to *offsets when asked for.
bool FaceTablesFit(const u8* data, u32 size, i32 faceIndex, Bytes* glyfOut, std::vector<u64>* offsets) {
  if (!data) return false;
  Directory tables;
  if (!tables.Read(Bytes{data, size}, faceIndex)) return false;
  const Bytes* head = tables.Find(Tag("head"));
  const Bytes* maxp = tables.Find(Tag("maxp"));
  if (!head || !maxp || !head->Fits(50, 2) || !maxp->Fits(4, 2)) return false;
  const u32 glyphs = maxp->U16(4);
  if (glyphs == 0) return false;
  if (!HorizontalMetricsFit(tables.Find(Tag("hhea")), tables.Find(Tag("hmtx")), glyphs)) return false;
  if (const Bytes* post = tables.Find(Tag("post")); post && !PostNamesFit(*post)) return false;

  const Bytes* glyf = tables.Find(Tag("glyf"));
  const Bytes* loca = tables.Find(Tag("loca"));
  if (!glyf && !loca) return true;  // CFF outlines: the CFF module reads them
  if (!glyf || !loca) return false;
  if (glyfOut) *glyfOut = *glyf;
  return ReadLoca(*loca, head->U16(50), glyphs, glyf->size, offsets);
}

}  // namespace

bool SfntFaceLoadsWhole(const u8* data, u32 size, i32 faceIndex) {
  Bytes glyf;
  std::vector<u64> offsets;
  if (!FaceTablesFit(data, size, faceIndex, &glyf, &offsets)) return false;
  if (offsets.empty()) return true;  // no glyf: nothing composite
  ComponentGraph components;
  const u32 glyphs = static_cast<u32>(offsets.size() - 1);
  if (!ReadComponents(glyf, offsets, glyphs, &components)) return false;
  return !GraphHasCycle(
      glyphs, [&](size_t g) { return components.Count(static_cast<u32>(g)); },
      [&](size_t g, u32 i) { return static_cast<i64>(components.Component(static_cast<u32>(g), i)); });
}

bool SfntFaceTablesFit(const u8* data, u32 size, i32 faceIndex) {
  return FaceTablesFit(data, size, faceIndex, nullptr, nullptr);
}
