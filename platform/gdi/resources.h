// Input files of a print job: font files (read with FreeType) and images
// (PNG through libpng, PBM/PGM/PPM by hand). Files are only read; a file
// that is not a regular file, is too large or does not decode is refused
// with a message.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "winddi.h"

namespace ztp_gdi {

// An input file open for reading. Only a regular file is taken (a FIFO or
// a device is refused without blocking); device and inode say which file it
// is, however its path was spelt.
class InputFile {
 public:
  InputFile() = default;
  ~InputFile();
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;

  // False with a message.
  bool Open(const std::string& path, std::string* error);
  // Reads the whole file of at most maxBytes from its start.
  bool ReadAll(size_t maxBytes, std::vector<uint8_t>* out, std::string* error) const;
  // Reads up to size bytes at offset; the count read (0 at the end), or -1.
  long ReadAt(uint64_t offset, void* buffer, size_t size) const;

  const std::string& path() const { return path_; }
  uint64_t device() const { return device_; }
  uint64_t inode() const { return inode_; }
  uint64_t size() const { return size_; }

 private:
  int fd_ = -1;
  std::string path_;
  uint64_t device_ = 0, inode_ = 0, size_ = 0;
};


// One face of a font file, with what GDI reports of it.
struct FontData {
  std::string path;
  std::vector<uint8_t> bytes;  // the whole file (all faces of a collection)
  int faceIndex = 0;
  int faceCount = 1;
  bool cff = false;            // CFF outlines (OpenType)
  bool symbol = false;         // only a symbol charmap
  bool fixedPitch = false;     // every glyph has the same advance
  uint16_t unitsPerEm = 1000;
  std::u16string family, style, face, unique;
  // The IFIMETRICS of the face with its four names after it.
  std::vector<uint64_t> ifi;
  // Glyph index and advance (font units) of a character; 0 and the advance
  // of glyph 0 when the font has no glyph for it.
  std::vector<uint32_t> cmapKeys;  // sorted code points
  std::array<uint16_t, 256> latinGlyphs{};  // those of U+0000 to U+00FF, looked up once
  std::vector<uint16_t> cmapGlyphs;
  std::vector<uint16_t> advances;  // by glyph index
  uint16_t GlyphOf(uint32_t codePoint) const;
  uint16_t AdvanceOf(uint16_t glyph) const;
  uint16_t glyphCount = 0;
};

// Loads face faceIndex of a TrueType, OpenType or collection file.
std::shared_ptr<FontData> LoadFont(const InputFile& file, int faceIndex, std::string* error);

// A decoded image: pixels as 0xAARRGGBB, top row first, and what the file
// naturally holds.
struct ImageData {
  std::string path;
  int width = 0;
  int height = 0;
  std::vector<uint32_t> pixels;
  int naturalBits = 24;  // 1, 4, 8, 24 or 32
  // Distinct colours, counted up to 257 when first asked for.
  mutable int colours = -1;
};

std::shared_ptr<ImageData> LoadImage(const InputFile& file, std::string* error);

// Whether MakeDib can give the image this depth: a supported depth, and for
// an indexed one few enough colours. False with MakeDib's message.
bool CheckDepth(const ImageData& image, int bits, std::string* error);

// A device-independent bitmap in GDI's memory layout: rows padded to 32
// bits, 24-bit pixels as blue, green, red, 32-bit ones with alpha last,
// 16-bit ones 5-5-5; palette entries as RGBQUAD values (0x00RRGGBB).
struct DibData {
  int width = 0;
  int height = 0;
  int bits = 24;
  bool topDown = true;
  size_t stride = 0;
  std::vector<uint8_t> memory;  // rows in memory order
  std::vector<ULONG> palette;
};

// Converts an image to a DIB of the given depth (1, 4, 8, 16, 24 or 32);
// an indexed depth takes a palette of the image's colours, and fails when
// the image has more colours than the depth can index.
bool MakeDib(const ImageData& image, int bits, bool topDown, DibData* out, std::string* error);

}  // namespace ztp_gdi
