#include "resources.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <set>

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_SFNT_NAMES_H
#include FT_TRUETYPE_IDS_H
#include FT_TRUETYPE_TABLES_H
#include FT_ADVANCES_H
#include FT_FONT_FORMATS_H
#include <png.h>

namespace ztp_gdi {

namespace {

// The byte limits apply to the file on disk and are checked before its buffer is allocated.
constexpr size_t kMaxFontBytes = 64u << 20;
constexpr size_t kMaxImageBytes = 256u << 20;
// Side and pixel limits work together: 20000 x 20000 passes the first but not the second, which
// lets a 20000-pixel side pair with at most 3355. At four bytes a pixel, the pixel limit holds a
// decoded image to 256 MiB.
constexpr int kMaxImageSide = 20000;
constexpr uint64_t kMaxImagePixels = 64ull << 20;

}  // namespace

// Closes whatever Open obtained, including a descriptor it then refused as not regular; a failed
// open leaves -1, which is skipped.
InputFile::~InputFile() {
  if (fd_ >= 0) ::close(fd_);
}

bool InputFile::Open(const std::string& path, std::string* error) {
  path_ = path;
  // Non-blocking, so a FIFO does not wait for a writer before it is refused.
  fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd_ < 0) {
    *error = "cannot open '" + path + "': " + std::strerror(errno);
    return false;
  }
  struct stat st;
  // Type, identity and size are taken from the open descriptor, not the path, so they describe the
  // very file that is read later even if the path is replaced in between.
  if (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) {
    *error = "'" + path + "' is not a regular file";
    return false;
  }
  // Device and inode together identify the file itself: two paths linked to one file give the same
  // pair.
  device_ = static_cast<uint64_t>(st.st_dev);
  inode_ = static_cast<uint64_t>(st.st_ino);
  size_ = static_cast<uint64_t>(st.st_size);
  return true;
}

// Reads at an explicit offset without moving the descriptor's own position, so calls do not
// disturb each other. May return fewer bytes than asked; 0 means end of file and a negative value
// an error. A read interrupted by a signal is repeated.
long InputFile::ReadAt(uint64_t offset, void* buffer, size_t size) const {
  for (;;) {
    ssize_t n = ::pread(fd_, buffer, size, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    return static_cast<long>(n);
  }
}

// Reads exactly the number of bytes recorded by Open. Bytes appended since then are ignored, and
// an empty file succeeds with an empty vector.
bool InputFile::ReadAll(size_t maxBytes, std::vector<uint8_t>* out, std::string* error) const {
  if (size_ > maxBytes) {
    *error = "'" + path_ + "' is larger than " + std::to_string(maxBytes >> 20) + " MiB";
    return false;
  }
  out->resize(static_cast<size_t>(size_));
  size_t done = 0;
  while (done < out->size()) {
    long n = ReadAt(done, out->data() + done, out->size() - done);
    // Zero counts as failure too: the file has become shorter than size_, and the loop would
    // otherwise never end.
    if (n <= 0) {
      *error = "cannot read '" + path_ + "'";
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

// ---------------------------------------------------------------- fonts

uint16_t FontData::GlyphOf(uint32_t codePoint) const {
  if (codePoint < latinGlyphs.size()) return latinGlyphs[codePoint];
  auto it = std::lower_bound(cmapKeys.begin(), cmapKeys.end(), codePoint);
  if (it == cmapKeys.end() || *it != codePoint) return 0;
  return cmapGlyphs[static_cast<size_t>(it - cmapKeys.begin())];
}

// In font units; a glyph index beyond the table gives 0 rather than reading past it.
uint16_t FontData::AdvanceOf(uint16_t glyph) const {
  return glyph < advances.size() ? advances[glyph] : 0;
}

namespace {

// If FreeType cannot start, lib stays null, and LoadFont tests for that.
struct FtLibrary {
  FT_Library lib = nullptr;
  FtLibrary() { FT_Init_FreeType(&lib); }
  ~FtLibrary() {
    if (lib) FT_Done_FreeType(lib);
  }
};

// Releases the face on every way out of LoadFont. FreeType reads a memory face straight from the
// caller's buffer, so the font's bytes must outlive this object; LoadFont declares the font first
// for that reason.
struct FtFace {
  FT_Face face = nullptr;
  ~FtFace() {
    if (face) FT_Done_Face(face);
  }
};

std::u16string DecodeName(const FT_SfntName& name) {
  std::u16string out;
  if (name.platform_id == TT_PLATFORM_MICROSOFT || name.platform_id == TT_PLATFORM_APPLE_UNICODE) {
    // These platforms store big-endian UTF-16: bytes 00 41 become U+0041. An odd last byte is
    // ignored. The other branch takes one byte per character.
    for (FT_UInt i = 0; i + 1 < name.string_len; i += 2) {
      out += static_cast<char16_t>((name.string[i] << 8) | name.string[i + 1]);
    }
  } else {
    for (FT_UInt i = 0; i < name.string_len; ++i) out += static_cast<char16_t>(name.string[i]);
  }
  return out;
}

// The name with the given id, preferring Windows English names.
std::u16string FindName(FT_Face face, FT_UShort id) {
  // Scores each record with this id: Microsoft US English 4, other Microsoft 3, Apple Unicode 2,
  // Macintosh Roman 1. Other encodings are passed over, since DecodeName has no conversion for
  // them. The result is empty if nothing fits, and LoadFont then falls back.
  FT_UInt count = FT_Get_Sfnt_Name_Count(face);
  int bestScore = -1;
  std::u16string best;
  for (FT_UInt i = 0; i < count; ++i) {
    FT_SfntName name;
    if (FT_Get_Sfnt_Name(face, i, &name) != 0 || name.name_id != id) continue;
    int score = 0;
    if (name.platform_id == TT_PLATFORM_MICROSOFT) {
      score = name.language_id == 0x409 ? 4 : 3;
    } else if (name.platform_id == TT_PLATFORM_APPLE_UNICODE) {
      score = 2;
    } else if (name.platform_id == TT_PLATFORM_MACINTOSH && name.encoding_id == TT_MAC_ID_ROMAN) {
      score = 1;
    } else {
      continue;
    }
    // Strictly greater, so the first of several equally good records is kept.
    if (score > bestScore) {
      bestScore = score;
      best = DecodeName(name);
    }
  }
  return best;
}

std::u16string Widen(const char* text) {
  std::u16string out;
  // A null pointer counts as empty text. The step through unsigned char stops sign extension: byte
  // 0xE9 becomes U+00E9, not U+FFE9.
  for (const char* p = text ? text : ""; *p; ++p) out += static_cast<char16_t>(static_cast<unsigned char>(*p));
  return out;
}

// Saturates instead of wrapping: 40000 becomes 32767, where a plain cast would give -25536.
FWORD Clamp16(long v) { return static_cast<FWORD>(std::clamp<long>(v, -32768, 32767)); }

// Lays out one block: the IFIMETRICS structure followed by the four names as zero-terminated
// strings. The structure refers to them by byte offsets from its own start, so the block holds no
// pointers. The names and the cff and symbol flags must be set before the call.
void BuildIfi(FT_Face face, FontData* font) {
  const std::u16string* names[4] = {&font->family, &font->style, &font->face, &font->unique};
  size_t size = sizeof(IFIMETRICS);
  for (auto* n : names) size += (n->size() + 1) * sizeof(char16_t);
  // Rounds up to whole 8-byte units: 202 bytes take 26 units, or 208 bytes. The zero fill also
  // supplies the string terminators and the value of fields not set below.
  font->ifi.assign((size + 7) / 8, 0);
  auto* base = reinterpret_cast<uint8_t*>(font->ifi.data());
  auto* ifi = reinterpret_cast<IFIMETRICS*>(base);
  size_t offset = sizeof(IFIMETRICS);
  // Must stay in the same order as names, because the loop pairs the two by index.
  PTRDIFF* slots[4] = {&ifi->dpwszFamilyName, &ifi->dpwszStyleName, &ifi->dpwszFaceName,
                       &ifi->dpwszUniqueName};
  for (int i = 0; i < 4; ++i) {
    *slots[i] = static_cast<PTRDIFF>(offset);
    std::memcpy(base + offset, names[i]->data(), names[i]->size() * sizeof(char16_t));
    // Steps over the terminator as well: a five-letter name takes 12 bytes.
    offset += (names[i]->size() + 1) * sizeof(char16_t);
  }
  ifi->cjThis = static_cast<ULONG>(size);
  ifi->lEmbedId = 0;
  ifi->jWinCharSet = font->symbol ? 2 : 0;  // SYMBOL_CHARSET : ANSI_CHARSET
  ifi->flInfo = (font->cff ? FM_INFO_TECH_CFF | FM_INFO_TECH_OUTLINE_NOT_TRUETYPE : FM_INFO_TECH_TRUETYPE) |
                FM_INFO_RETURNS_OUTLINES | FM_INFO_ARB_XFORMS;
  ifi->fwdUnitsPerEm = Clamp16(face->units_per_EM);
  ifi->fwdMaxCharInc = Clamp16(face->max_advance_width);
  ifi->fwdMacAscender = Clamp16(face->ascender);
  ifi->fwdMacDescender = Clamp16(face->descender);
  // FreeType's descender is negative below the baseline, so it is added: height 2400, ascender
  // 1900 and descender -400 leave a gap of 100.
  ifi->fwdMacLineGap = Clamp16(face->height - face->ascender + face->descender);
  ifi->fwdUnderscoreSize = Clamp16(face->underline_thickness);
  ifi->fwdUnderscorePosition = Clamp16(face->underline_position);
  // The y axis points up here, so the top of the box is yMax and the bottom yMin.
  ifi->rclFontBox = RECTL{static_cast<LONG>(face->bbox.xMin), static_cast<LONG>(face->bbox.yMax),
                          static_cast<LONG>(face->bbox.xMax), static_cast<LONG>(face->bbox.yMin)};
  ifi->ptlBaseline = POINTL{1, 0};
  ifi->ptlAspect = POINTL{1, 1};
  ifi->ptlCaret = POINTL{0, 1};
  // Weight, selection and the ascender and descender values from here on are fallbacks from
  // FreeType's general metrics; an OS/2 table replaces them below.
  ifi->usWinWeight = (face->style_flags & FT_STYLE_FLAG_BOLD) ? 700 : 400;
  ifi->fsSelection = static_cast<USHORT>(((face->style_flags & FT_STYLE_FLAG_ITALIC) ? FM_SEL_ITALIC : 0) |
                                         ((face->style_flags & FT_STYLE_FLAG_BOLD) ? FM_SEL_BOLD : 0));
  ifi->fwdWinAscender = Clamp16(face->ascender);
  // The Windows descender counts downward as a positive number, hence the sign change: -400
  // becomes 400.
  ifi->fwdWinDescender = Clamp16(-face->descender);
  ifi->fwdTypoAscender = Clamp16(face->ascender);
  ifi->fwdTypoDescender = Clamp16(face->descender);
  // FreeType marks an absent OS/2 table with version 0xFFFF, so a non-null pointer alone does not
  // prove there is one.
  if (auto* os2 = static_cast<TT_OS2*>(FT_Get_Sfnt_Table(face, FT_SFNT_OS2)); os2 && os2->version != 0xFFFF) {
    ifi->usWinWeight = os2->usWeightClass;
    ifi->fsSelection = os2->fsSelection;
    ifi->fsType = os2->fsType;
    // The two Windows values are unsigned in the table and may exceed a signed 16-bit field, hence
    // the clamp.
    ifi->fwdWinAscender = Clamp16(os2->usWinAscent);
    ifi->fwdWinDescender = Clamp16(os2->usWinDescent);
    ifi->fwdTypoAscender = os2->sTypoAscender;
    ifi->fwdTypoDescender = os2->sTypoDescender;
    ifi->fwdTypoLineGap = os2->sTypoLineGap;
    ifi->fwdAveCharWidth = os2->xAvgCharWidth;
    ifi->fwdSubscriptXSize = os2->ySubscriptXSize;
    ifi->fwdSubscriptYSize = os2->ySubscriptYSize;
    ifi->fwdSubscriptXOffset = os2->ySubscriptXOffset;
    ifi->fwdSubscriptYOffset = os2->ySubscriptYOffset;
    ifi->fwdSuperscriptXSize = os2->ySuperscriptXSize;
    ifi->fwdSuperscriptYSize = os2->ySuperscriptYSize;
    ifi->fwdSuperscriptXOffset = os2->ySuperscriptXOffset;
    ifi->fwdSuperscriptYOffset = os2->ySuperscriptYOffset;
    ifi->fwdStrikeoutSize = os2->yStrikeoutSize;
    ifi->fwdStrikeoutPosition = os2->yStrikeoutPosition;
    // These two fields exist only from table version 2 on; for older tables they stay 0.
    if (os2->version >= 2) {
      ifi->fwdXHeight = os2->sxHeight;
      ifi->fwdCapHeight = os2->sCapHeight;
    }
    std::memcpy(ifi->achVendId, os2->achVendID, 4);
    std::memcpy(&ifi->panose, os2->panose, sizeof(PANOSE));
    ifi->wcFirstChar = os2->usFirstCharIndex;
    ifi->wcLastChar = os2->usLastCharIndex;
  }
  ifi->wcDefaultChar = 0x20;
  ifi->wcBreakChar = 0x20;
  ifi->chFirstChar = 0x20;
  ifi->chLastChar = 0xFF;
  ifi->chDefaultChar = 0x1F;
  ifi->chBreakChar = 0x20;
}

}  // namespace

std::shared_ptr<FontData> LoadFont(const InputFile& file, int faceIndex, std::string* error) {
  const std::string& path = file.path();
  auto font = std::make_shared<FontData>();
  font->path = path;
  font->faceIndex = faceIndex;
  if (!file.ReadAll(kMaxFontBytes, &font->bytes, error)) return nullptr;
  static FtLibrary* library = new FtLibrary;
  if (!library->lib) {
    *error = "FreeType could not be started";
    return nullptr;
  }
  FtFace probe;
  if (FT_New_Memory_Face(library->lib, font->bytes.data(), static_cast<FT_Long>(font->bytes.size()), -1,
                         &probe.face) != 0) {
    *error = "'" + path + "' is not a font file FreeType can read";
    return nullptr;
  }
  font->faceCount = static_cast<int>(probe.face->num_faces);
  if (faceIndex < 0 || faceIndex >= font->faceCount) {
    *error = "face index " + std::to_string(faceIndex) + " is out of range: '" + path + "' has " +
             std::to_string(font->faceCount) + " face(s)";
    return nullptr;
  }
  FtFace ft;
  if (FT_New_Memory_Face(library->lib, font->bytes.data(), static_cast<FT_Long>(font->bytes.size()),
                         faceIndex, &ft.face) != 0 ||
      !FT_IS_SFNT(ft.face) || !FT_IS_SCALABLE(ft.face)) {
    *error = "'" + path + "' face " + std::to_string(faceIndex) + " is not a TrueType or OpenType face";
    return nullptr;
  }
  FT_Face face = ft.face;
  if (face->units_per_EM < 16 || face->units_per_EM > 16384 || face->num_glyphs < 1 ||
      face->num_glyphs > 65535) {
    *error = "'" + path + "' has unusable metrics";
    return nullptr;
  }
  font->unitsPerEm = face->units_per_EM;
  font->glyphCount = static_cast<uint16_t>(face->num_glyphs);
  font->fixedPitch = FT_IS_FIXED_WIDTH(face);
  const char* format = FT_Get_Font_Format(face);
  font->cff = format && std::strcmp(format, "CFF") == 0;
  font->family = FindName(face, TT_NAME_ID_FONT_FAMILY);
  font->style = FindName(face, TT_NAME_ID_FONT_SUBFAMILY);
  font->face = FindName(face, TT_NAME_ID_FULL_NAME);
  font->unique = FindName(face, TT_NAME_ID_UNIQUE_ID);
  if (font->family.empty()) font->family = Widen(face->family_name);
  if (font->style.empty()) font->style = Widen(face->style_name);
  if (font->face.empty()) font->face = font->family + u" " + font->style;
  if (font->unique.empty()) font->unique = font->face;

  // Character map: Unicode, else the symbol map (characters at U+F0xx).
  bool unicode = FT_Select_Charmap(face, FT_ENCODING_UNICODE) == 0;
  if (!unicode && FT_Select_Charmap(face, FT_ENCODING_MS_SYMBOL) == 0) font->symbol = true;
  if (unicode || font->symbol) {
    std::map<uint32_t, uint16_t> map;
    FT_UInt glyph = 0;
    FT_ULong code = FT_Get_First_Char(face, &glyph);
    while (glyph != 0) {
      if (glyph < 65536) {
        map[static_cast<uint32_t>(code)] = static_cast<uint16_t>(glyph);
        if (font->symbol && code >= 0xF000 && code <= 0xF0FF) map.emplace(static_cast<uint32_t>(code - 0xF000), glyph);
      }
      code = FT_Get_Next_Char(face, code, &glyph);
    }
    for (auto& [key, value] : map) {
      font->cmapKeys.push_back(key);
      font->cmapGlyphs.push_back(value);
      if (key < font->latinGlyphs.size()) font->latinGlyphs[key] = value;
    }
  }
  font->advances.resize(font->glyphCount);
  for (FT_UInt g = 0; g < font->glyphCount; ++g) {
    FT_Fixed advance = 0;
    if (FT_Get_Advance(face, g, FT_LOAD_NO_SCALE, &advance) == 0) {
      font->advances[g] = static_cast<uint16_t>(std::clamp<FT_Fixed>(advance, 0, 65535));
    }
  }
  BuildIfi(face, font.get());
  return font;
}

// ---------------------------------------------------------------- images

namespace {

// Returns true, with the message set, when the size is refused. Both decoders call it before
// allocating pixels. 5000 x 20000 is refused although each side fits, because it makes 100,000,000
// pixels.
bool TooLarge(long width, long height, const std::string& path, std::string* error) {
  if (width < 1 || height < 1 || width > kMaxImageSide || height > kMaxImageSide ||
      static_cast<uint64_t>(width) * static_cast<uint64_t>(height) > kMaxImagePixels) {
    *error = "'" + path + "' has an unsupported size " + std::to_string(width) + " x " + std::to_string(height);
    return true;
  }
  return false;
}

bool LoadPng(const std::vector<uint8_t>& bytes, ImageData* image, std::string* error) {
  // Works in two stages: the first call reads only the header, so the size can be checked before
  // memory is taken, and the finish call decodes the pixels.
  png_image png;
  std::memset(&png, 0, sizeof png);
  png.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&png, bytes.data(), bytes.size())) {
    *error = "'" + image->path + "' is not a readable PNG file: " + png.message;
    return false;
  }
  if (TooLarge(png.width, png.height, image->path, error)) {
    // The header stage leaves decoder state behind that the finish call would release, so stopping
    // in between must free it.
    png_image_free(&png);
    return false;
  }
  // Must run before png.format is overwritten below, as it still describes the file here. The
  // palette test comes first because a palette image can carry the colour and alpha flags as well.
  // A palette of 3 to 16 entries gives 4 bits.
  if (png.format & PNG_FORMAT_FLAG_COLORMAP) {
    image->naturalBits = png.colormap_entries <= 2 ? 1 : png.colormap_entries <= 16 ? 4 : 8;
  } else if (png.format & PNG_FORMAT_FLAG_ALPHA) {
    image->naturalBits = 32;
  } else if (png.format & PNG_FORMAT_FLAG_COLOR) {
    image->naturalBits = 24;
  } else {
    image->naturalBits = 8;
  }
  // Asks libpng to convert every kind of PNG to 8-bit BGRA, so one loop serves them all; files
  // without transparency come out opaque.
  png.format = PNG_FORMAT_BGRA;
  std::vector<uint8_t> buffer(PNG_IMAGE_SIZE(png));
  if (!png_image_finish_read(&png, nullptr, buffer.data(), 0, nullptr)) {
    *error = "'" + image->path + "' is a damaged PNG file: " + png.message;
    png_image_free(&png);
    return false;
  }
  image->width = static_cast<int>(png.width);
  image->height = static_cast<int>(png.height);
  image->pixels.resize(static_cast<size_t>(image->width) * image->height);
  for (size_t i = 0; i < image->pixels.size(); ++i) {
    const uint8_t* p = &buffer[4 * i];
    // Bytes 30 20 10 FF become 0xFF102030. The shifts give the same value on either byte order.
    image->pixels[i] = (uint32_t(p[3]) << 24) | (uint32_t(p[2]) << 16) | (uint32_t(p[1]) << 8) | p[0];
  }
  return true;
}

// PBM (P1, P4), PGM (P2, P5) and PPM (P3, P6).
bool LoadPnm(const std::vector<uint8_t>& bytes, ImageData* image, std::string* error) {
  // The caller has checked for at least three bytes, a 'P' and a digit from 1 to 6, so parsing
  // starts after those two. The helpers below share pos as their reading position.
  size_t pos = 2;
  const char kind = static_cast<char>(bytes[1]);
  auto bad = [&](const std::string& what) {
    *error = "'" + image->path + "' is a damaged PNM file: " + what;
    return false;
  };
  auto skipSpace = [&] {
    while (pos < bytes.size()) {
      // A comment runs to the end of its line; the newline itself is then skipped as white space.
      if (bytes[pos] == '#') {
        while (pos < bytes.size() && bytes[pos] != '\n') ++pos;
      } else if (std::isspace(bytes[pos])) {
        ++pos;
      } else {
        break;
      }
    }
  };
  auto number = [&](long* out) {
    skipSpace();
    if (pos >= bytes.size() || !std::isdigit(bytes[pos])) return false;
    long v = 0;
    while (pos < bytes.size() && std::isdigit(bytes[pos])) {
      v = v * 10 + (bytes[pos++] - '0');
      // Checked after each digit, so v cannot overflow however long the number is. The bound lies
      // above the largest permitted side and maximum value.
      if (v > 1000000) return false;
    }
    *out = v;
    return true;
  };
  long width = 0, height = 0, maxval = 1;
  if (!number(&width) || !number(&height)) return bad("no size");
  const bool bitmap = kind == '1' || kind == '4';
  // Bitmaps carry no maximum value in their header, so reading one would swallow the first pixels.
  if (!bitmap && (!number(&maxval) || maxval < 1 || maxval > 65535)) return bad("bad maximum value");
  if (TooLarge(width, height, image->path, error)) return false;
  const bool ascii = kind <= '3';
  const int channels = (kind == '3' || kind == '6') ? 3 : 1;
  image->naturalBits = bitmap ? 1 : channels == 3 ? 24 : 8;
  image->width = static_cast<int>(width);
  image->height = static_cast<int>(height);
  image->pixels.assign(static_cast<size_t>(width) * height, 0);
  if (!ascii) {
    // Exactly one white-space byte separates the header from binary data. Skipping more would eat
    // pixel bytes that happen to look like spaces, such as 0x20.
    if (pos >= bytes.size() || !std::isspace(bytes[pos])) return bad("no data");
    ++pos;
  }
  // Samples above 255 take two bytes, high byte first. Binary bitmap rows are padded to whole
  // bytes: 10 pixels take 2.
  const int sampleBytes = maxval > 255 ? 2 : 1;
  const size_t rowBytes = bitmap ? (static_cast<size_t>(width) + 7) / 8 : 0;
  for (long y = 0; y < height; ++y) {
    for (long x = 0; x < width; ++x) {
      uint32_t rgb[3] = {0, 0, 0};
      if (bitmap) {
        int bit = 0;
        if (ascii) {
          skipSpace();
          // Digits need not be separated in this form, so they are taken singly: "0110" is four
          // pixels, which number would read as one value.
          if (pos >= bytes.size() || (bytes[pos] != '0' && bytes[pos] != '1')) return bad("truncated");
          bit = bytes[pos++] - '0';
        } else {
          // The position is computed from x and y, and pos stays at the start of the data. Pixel x
          // = 10 lies in the row's second byte at bit 5, as the leftmost pixel is the highest bit.
          size_t at = pos + static_cast<size_t>(y) * rowBytes + static_cast<size_t>(x) / 8;
          if (at >= bytes.size()) return bad("truncated");
          bit = (bytes[at] >> (7 - x % 8)) & 1;
        }
        rgb[0] = rgb[1] = rgb[2] = bit ? 0 : 255;  // 1 is black
      } else {
        for (int c = 0; c < channels; ++c) {
          long v = 0;
          if (ascii) {
            if (!number(&v)) return bad("truncated");
          } else {
            if (pos + sampleBytes > bytes.size()) return bad("truncated");
            v = sampleBytes == 2 ? (bytes[pos] << 8) | bytes[pos + 1] : bytes[pos];
            pos += sampleBytes;
          }
          // A larger sample would scale beyond 255 and spill into the neighbouring channel when
          // the pixel is put together.
          if (v > maxval) return bad("sample above the maximum value");
          // Scales to 0..255 with rounding: 7 out of 15 gives (1785 + 7) / 15 = 119.
          rgb[c] = static_cast<uint32_t>((v * 255 + maxval / 2) / maxval);
        }
        if (channels == 1) rgb[1] = rgb[2] = rgb[0];
      }
      image->pixels[static_cast<size_t>(y) * width + x] = 0xFF000000u | (rgb[0] << 16) | (rgb[1] << 8) | rgb[2];
    }
  }
  return true;
}

}  // namespace

// The format is chosen by the leading bytes, not the file name, and the length tests keep those
// looks inside the buffer. A partly decoded image is dropped, never returned.
std::shared_ptr<ImageData> LoadImage(const InputFile& file, std::string* error) {
  const std::string& path = file.path();
  std::vector<uint8_t> bytes;
  if (!file.ReadAll(kMaxImageBytes, &bytes, error)) return nullptr;
  auto image = std::make_shared<ImageData>();
  image->path = path;
  bool ok = false;
  if (bytes.size() >= 8 && png_sig_cmp(bytes.data(), 0, 8) == 0) {
    ok = LoadPng(bytes, image.get(), error);
  } else if (bytes.size() >= 3 && bytes[0] == 'P' && bytes[1] >= '1' && bytes[1] <= '6') {
    ok = LoadPnm(bytes, image.get(), error);
  } else {
    *error = "'" + path + "' is neither a PNG nor a PBM/PGM/PPM file";
  }
  return ok ? image : nullptr;
}

namespace {

bool SupportedDepth(int bits, std::string* error) {
  if (bits == 1 || bits == 4 || bits == 8 || bits == 16 || bits == 24 || bits == 32) return true;
  *error = "unsupported bit depth " + std::to_string(bits);
  return false;
}

std::string TooManyColours(const ImageData& image, int bits) {
  return "'" + image.path + "' has more than " + std::to_string(1u << bits) + " colours for " +
         std::to_string(bits) + " bits per pixel";
}

}  // namespace

// Tells whether the image has few enough colours for MakeDib at this depth, without building a
// bitmap. The count is kept in image.colours, where a negative value means not yet counted, so
// later calls skip the scan. Alpha is ignored, as it is in the palette.
bool CheckDepth(const ImageData& image, int bits, std::string* error) {
  if (!SupportedDepth(bits, error)) return false;
  if (bits > 8) return true;
  if (image.colours < 0) {
    std::set<uint32_t> seen;
    for (uint32_t p : image.pixels) {
      // Stops at the 257th colour: that already exceeds the largest palette, so a stored 257 means
      // "more than 256".
      if (seen.insert(p & 0xFFFFFF).second && seen.size() > 256) break;
    }
    image.colours = static_cast<int>(seen.size());
  }
  if (image.colours > (1 << bits)) {
    *error = TooManyColours(image, bits);
    return false;
  }
  return true;
}

// Up to 8 bits the palette holds the image's exact colours; nothing is dithered or merged, and too
// many colours is an error. On failure out may be partly filled and must not be used.
bool MakeDib(const ImageData& image, int bits, bool topDown, DibData* out, std::string* error) {
  if (!SupportedDepth(bits, error)) return false;
  out->width = image.width;
  out->height = image.height;
  out->bits = bits;
  out->topDown = topDown;
  // Rows are padded to a multiple of four bytes: 10 pixels at 24 bits need 30 bytes and get 32.
  out->stride = ((static_cast<size_t>(image.width) * bits + 31) / 32) * 4;
  out->memory.assign(out->stride * image.height, 0);
  out->palette.clear();
  std::map<uint32_t, uint32_t> indexOf;
  if (bits <= 8) {
    const size_t limit = size_t(1) << bits;
    // Collects the distinct colours first; the 0 stored for each is a placeholder until the
    // indices are given out below. The limit is tested only for a new colour, so exactly 16
    // colours still fit 4 bits.
    for (uint32_t p : image.pixels) {
      uint32_t rgb = p & 0xFFFFFF;
      if (indexOf.count(rgb)) continue;
      if (indexOf.size() == limit) {
        *error = TooManyColours(image, bits);
        return false;
      }
      indexOf[rgb] = 0;
    }
    // A two-colour image with white keeps white at index 0, as PBM files do.
    uint32_t next = 0;
    if (bits == 1 && indexOf.count(0xFFFFFF)) indexOf[0xFFFFFF] = next++, out->palette.push_back(0xFFFFFF);
    // The map is sorted, so the palette follows ascending colour value and does not depend on
    // where pixels lie. Black and white get indices 0 and 1 at 4 bits, but 1 and 0 at 1 bit.
    for (auto& [rgb, index] : indexOf) {
      if (bits == 1 && rgb == 0xFFFFFF) continue;
      index = next++;
      out->palette.push_back(rgb);
    }
    if (out->palette.empty()) out->palette.push_back(0);
  }
  for (int y = 0; y < image.height; ++y) {
    // Bottom-up bitmaps store the last row first: with height 3, image row 0 goes to memory row 2.
    const size_t memoryRow = topDown ? y : image.height - 1 - y;
    uint8_t* row = out->memory.data() + memoryRow * out->stride;
    for (int x = 0; x < image.width; ++x) {
      const uint32_t p = image.pixels[static_cast<size_t>(y) * image.width + x];
      const uint8_t r = (p >> 16) & 0xFF, g = (p >> 8) & 0xFF, b = p & 0xFF, a = p >> 24;
      switch (bits) {
        // Pixels that share a byte are merged with |=, which relies on the memory having been
        // zeroed. The leftmost pixel takes the highest bits: at 4 bits, even x fills the upper
        // half.
        case 1: row[x / 8] |= static_cast<uint8_t>(indexOf[p & 0xFFFFFF] << (7 - x % 8)); break;
        case 4: row[x / 2] |= static_cast<uint8_t>(indexOf[p & 0xFFFFFF] << (x % 2 ? 0 : 4)); break;
        case 8: row[x] = static_cast<uint8_t>(indexOf[p & 0xFFFFFF]); break;
        case 16: {
          // Five bits per channel with the top bit clear, stored low byte first: 0xFF8000 becomes
          // 0x7E00, written as 00 7E.
          const unsigned v = ((r >> 3) << 10) | ((g >> 3) << 5) | (b >> 3);
          row[2 * x] = v & 0xFF;
          row[2 * x + 1] = static_cast<uint8_t>(v >> 8);
          break;
        }
        case 24: row[3 * x] = b, row[3 * x + 1] = g, row[3 * x + 2] = r; break;
        // The only depth that keeps the image's alpha.
        case 32: row[4 * x] = b, row[4 * x + 1] = g, row[4 * x + 2] = r, row[4 * x + 3] = a; break;
      }
    }
  }
  return true;
}

}  // namespace ztp_gdi
