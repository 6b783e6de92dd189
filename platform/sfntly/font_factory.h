// The process-wide font factory: loads every font of a font program (one
// font, or each font of a TrueType collection, in order), makes font
// builders, and serialises fonts. It keeps no state; any thread may use it.
//
// Loading copies the stream's bytes once; the fonts of one program share
// that copy, and tables carried into new fonts share it too. One face can
// also be loaded over the caller's bytes, without a copy (LoadFontInPlace).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "sfntly/font.h"

namespace sfntly {

class FontFactory : public RefCounted<FontFactory> {
 public:
  static Ptr<FontFactory> GetInstance();

  // Replaces fonts with the fonts of the stream's bytes. False when the
  // bytes are not an sfnt font or collection, or hold no font. A font whose
  // table directory does not lie inside the bytes is a null entry.
  bool LoadFonts(MemoryInputStream* stream, std::vector<Ptr<Font>>* fonts) const;
  // The font at faceIndex of a collection, or of a single font (index 0),
  // reading the bytes in place: they must outlive the font and everything
  // taken from it. Null when the bytes hold no such font.
  Ptr<Font> LoadFontInPlace(const uint8_t* bytes, size_t size, int32_t faceIndex) const;
  Ptr<Font::Builder> NewFontBuilder() const;
  bool SerializeFont(const Font* font, MemoryOutputStream* out) const;

 private:
  FontFactory() = default;
};

}  // namespace sfntly
