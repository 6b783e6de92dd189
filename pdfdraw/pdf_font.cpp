#include "pdfdraw/pdf_font.h"

#include <algorithm>
#include <set>

#include "pdfwriter/flate.h"
#include "pdfwriter/pdf_stream.h"
#include "pdfwriter/pdf_utils.h"
#include "text/text_conv.h"

namespace {

using Lock = std::lock_guard<std::recursive_mutex>;

u32 ReadBe16(const u8* p) { return (static_cast<u32>(p[0]) << 8) | p[1]; }
u32 ReadBe32(const u8* p) { return (ReadBe16(p) << 16) | ReadBe16(p + 2); }
constexpr u32 Tag(char a, char b, char c, char d) {
  return (static_cast<u32>(static_cast<u8>(a)) << 24) | (static_cast<u32>(static_cast<u8>(b)) << 16) |
         (static_cast<u32>(static_cast<u8>(c)) << 8) | static_cast<u8>(d);
}

// Glyphs added to a face's used set before its font objects are made, when
// it used fewer: the first characters the face maps.
constexpr u32 kMinimumUsedGlyphs = 10;
constexpr u32 kBfcharBlock = 100;
constexpr u32 kSubsetTagLength = 6;

bool IsCffFace(IVL_FontFaceDelegate* face) { return face->GetFontFormat() == kFontFormatCff; }

// Whether the face's program goes into the file: the caller asked for it,
// its outlines are of a kind a PDF font embeds, and it loads whole.
bool WillEmbed(IVL_FontFaceDelegate* face) {
  const u32 format = face->GetFontFormat();
  return face->GetEmbedFlag() == kEmbedProgram && (format == kFontFormatTrueType || format == kFontFormatCff) &&
         face->ProgramLoadsWhole() != 0;
}

// The program kinds a CIDFont of the face takes.
bool ProgramFitsFace(FontProgramKind kind, bool cff) {
  if (cff) return kind == FontProgramKind::kOpenTypeCff || kind == FontProgramKind::kBareCff;
  return kind == FontProgramKind::kTrueType;
}

i32 Scaled(i64 value, i32 unitsPerEm) { return static_cast<i32>(value * 1000 / unitsPerEm); }

const char* FontStretchName(i32 widthClass) {
  static const char* const kNames[] = {"Normal",        "UltraCondensed", "ExtraCondensed",
                                       "Condensed",     "SemiCondensed",  "Normal",
                                       "SemiExpanded",  "Expanded",       "ExtraExpanded",
                                       "UltraExpanded"};
  const i32 index = widthClass % 10;
  return kNames[index < 0 ? index + 10 : index];
}

void AppendHex4(std::string& out, u32 value) {
  char digits[4];
  FormatHex16(static_cast<u16>(value), digits);
  out.append(digits, 4);
}

// A character a ToUnicode map can carry: a scalar value other than the
// "no character" mark.
bool IsMappableChar(u32 code) {
  return code != kNoCharCode && code <= 0x10FFFF && !(code >= 0xD800 && code <= 0xDFFF);
}

// An indirect object made for a number but not yet written: destroyed when
// it is never committed.
void DestroyUncommitted(CVL_PDFIndirectEx_Data** object) {
  if (!*object) return;
  DestroyPdfObject(*object);
  *object = nullptr;
}

// Writes the object and releases it; false when the write failed.
bool CommitAndRelease(CVL_PDFDocumentEx_Data* document, CVL_PDFIndirectEx_Data** object) {
  if (!*object) return true;
  const bool written = CommitObject(document, *object, true);
  ReleaseIndirectObject(object);
  *object = nullptr;
  return written;
}

CVL_PDFIndirectEx_Data* MakeIndirect(CVL_PDFDocumentEx_Data* document, u32 number,
                                     CVL_PDFObjectEx_Data* value) {
  CVL_PDFIndirectEx_Data* object = nullptr;
  NewIndirectObject(&object, number, value, document);
  return object;
}

// The used glyphs of the face as entries in code order (one per code).
std::vector<FontGlyphEntry> CollectEntries(IVL_FontFaceDelegate* face,
                                           const std::vector<u32>& glyphs,
                                           const std::vector<u32>& codes,
                                           const std::vector<u32>& advances) {
  const bool cids = FaceCodesAreCids(face);
  std::vector<FontGlyphEntry> entries;
  entries.reserve(glyphs.size());
  for (size_t i = 0; i < glyphs.size(); ++i) {
    entries.push_back({FaceCodeOfGlyph(face, cids, glyphs[i]), glyphs[i],
                       i < codes.size() ? codes[i] : kNoCharCode,
                       i < advances.size() ? advances[i] : 0});
  }
  if (cids) {
    std::stable_sort(entries.begin(), entries.end(),
                     [](const FontGlyphEntry& a, const FontGlyphEntry& b) { return a.code < b.code; });
    entries.erase(std::unique(entries.begin(), entries.end(),
                              [](const FontGlyphEntry& a, const FontGlyphEntry& b) {
                                return a.code == b.code;
                              }),
                  entries.end());
  }
  return entries;
}

}  // namespace

// --- Program kinds and codes ----------------------------------------------------------------

FontProgramKind DetectFontProgramKind(const u8* data, u64 size) {
  if (!data || size < 4) return FontProgramKind::kNone;
  const u32 version = ReadBe32(data);
  if (version == 0x00010000 || version == Tag('t', 'r', 'u', 'e') || version == Tag('O', 'T', 'T', 'O')) {
    if (size < 12) return FontProgramKind::kNone;
    const u32 tables = ReadBe16(data + 4);
    if (12 + 16ull * tables > size) return FontProgramKind::kNone;
    bool glyf = false, loca = false, cff = false;
    for (u32 i = 0; i < tables; ++i) {
      const u32 tag = ReadBe32(data + 12 + 16 * i);
      glyf |= tag == Tag('g', 'l', 'y', 'f');
      loca |= tag == Tag('l', 'o', 'c', 'a');
      cff |= tag == Tag('C', 'F', 'F', ' ');
    }
    if (cff) return FontProgramKind::kOpenTypeCff;
    return glyf && loca ? FontProgramKind::kTrueType : FontProgramKind::kNone;
  }
  // A CFF header: major version 1, a header size of at least 4 bytes, an
  // offset size of 1 to 4.
  if (data[0] == 1 && data[2] >= 4 && data[2] <= size && data[3] >= 1 && data[3] <= 4)
    return FontProgramKind::kBareCff;
  return FontProgramKind::kNone;
}

bool FaceCodesAreCids(IVL_FontFaceDelegate* face) {
  return face && IsCffFace(face) && face->IsCidKeyed() != 0;
}

u32 FaceCodeOfGlyph(IVL_FontFaceDelegate* face, bool cids, u32 glyph) {
  return cids && face ? face->GetCidForGlyph(glyph) : glyph;
}

// --- ToUnicode, widths, tags ------------------------------------------------------------------

void FormatToUnicodeCMap(const std::vector<FontGlyphEntry>& entries, std::string* out) {
  out->assign(
      "/CIDInit /ProcSet findresource begin\n"
      "12 dict begin\n"
      "begincmap\n"
      "/CIDSystemInfo <</Registry (Adobe) /Ordering (UCS) /Supplement 0>> def\n"
      "/CMapName /Adobe-Identity-UCS def\n"
      "/CMapType 2 def\n"
      "1 begincodespacerange\n"
      "<0000> <FFFF>\n"
      "endcodespacerange\n");
  std::vector<const FontGlyphEntry*> mapped;
  mapped.reserve(entries.size());
  for (const FontGlyphEntry& e : entries) {
    if (e.code <= 0xFFFF && IsMappableChar(e.unicode)) mapped.push_back(&e);
  }
  out->reserve(out->size() + mapped.size() * 18 + (mapped.size() / kBfcharBlock + 1) * 32 + 64);
  for (size_t begin = 0; begin < mapped.size(); begin += kBfcharBlock) {
    const size_t end = std::min(mapped.size(), begin + kBfcharBlock);
    out->append(std::to_string(end - begin));
    out->append(" beginbfchar\n");
    for (size_t i = begin; i < end; ++i) {
      const FontGlyphEntry& e = *mapped[i];
      out->push_back('<');
      AppendHex4(*out, e.code);
      out->append("> <");
      char16_t units[2];
      char16_t* end = units;
      EncodeUtf16Char(e.unicode, end);
      for (const char16_t* unit = units; unit != end; ++unit) AppendHex4(*out, *unit);
      out->append(">\n");
    }
    out->append("endbfchar\n");
  }
  out->append("endcmap CMapName currentdict /CMap defineresource pop end end");
}

bool BuildCidWidths(const std::vector<FontGlyphEntry>& entries, i32 unitsPerEm, i32 defaultWidth,
                    CVL_PDFArrayEx_Data** out) {
  if (!out || unitsPerEm <= 0) return false;
  NewPdfArray(out);
  if (!*out) return false;
  const size_t k = entries.size();
  const auto width = [&](size_t i) { return Scaled(entries[i].advance, unitsPerEm); };
  bool ok = true;
  size_t i = 0;
  while (i < k) {
    const u32 g = entries[i].code;
    const u32 a = entries[i].advance;
    const i32 w = width(i);
    if (i + 1 == k || entries[i + 1].code != g + 1) {
      if (w != defaultWidth) {
        CVL_PDFArrayEx_Data* list = nullptr;
        NewPdfArray(&list);
        ok &= AppendArrayInteger(out, static_cast<i32>(g)) && AppendArrayInteger(&list, w) &&
              AppendArrayItem(out, list);
      }
      i += 1;
    } else if (entries[i + 1].advance == a) {
      // A range of one width; the codes inside it are not tested again.
      size_t j = i + 1;
      while (j < k && entries[j].advance == a) ++j;
      if (w != defaultWidth) {
        ok &= AppendArrayInteger(out, static_cast<i32>(g)) &&
              AppendArrayInteger(out, static_cast<i32>(entries[j - 1].code)) &&
              AppendArrayInteger(out, w);
      }
      i = j;
    } else {
      CVL_PDFArrayEx_Data* list = nullptr;
      NewPdfArray(&list);
      ok &= AppendArrayInteger(&list, w);
      size_t j = i + 1;
      do {
        ok &= AppendArrayInteger(&list, width(j));
        ++j;
      } while (j < k && entries[j].advance != a && entries[j].code == g + (j - i));
      ok &= AppendArrayInteger(out, static_cast<i32>(g)) && AppendArrayItem(out, list);
      i = j;
    }
  }
  if (!ok) ReleasePdfObjectHandle(out);
  return ok;
}

std::string MakeSubsetTag(StringRef postScriptName, u32 round) {
  u32 state = HashBytes(postScriptName.bytes(), postScriptName.length);
  std::string tag(kSubsetTagLength, 'A');
  for (u32 r = 0; r <= round; ++r) {
    for (char& letter : tag) {
      state = state * 214013u + 2531011u;
      letter = static_cast<char>('A' + ((state >> 16) & 0x7FFF) % 26);
    }
  }
  return tag;
}

namespace {

void PutBe16(std::string& out, u32 v) {
  out.push_back(static_cast<char>(v >> 8));
  out.push_back(static_cast<char>(v));
}
void PutBe32(std::string& out, u32 v) {
  PutBe16(out, v >> 16);
  PutBe16(out, v);
}
u32 WordSum(const std::string& bytes) {
  u32 sum = 0;
  for (size_t i = 0; i < bytes.size(); i += 4) {
    u32 word = 0;
    for (size_t k = 0; k < 4; ++k) word = (word << 8) | (i + k < bytes.size() ? static_cast<u8>(bytes[i + k]) : 0);
    sum += word;
  }
  return sum;
}

}  // namespace

std::string BuildGlyphlessProgram(const std::vector<u16>& widths) {
  const u32 glyphCount = static_cast<u32>(std::clamp<size_t>(widths.size(), 1, 0xFFFF));
  constexpr u32 kUnitsPerEm = 1000;
  constexpr u32 kCreated = 0xDA319180;  // 2020-01-01, in seconds from 1904
  std::string head, hhea, maxp, hmtx, loca, post;
  PutBe32(head, 0x00010000);  // version
  PutBe32(head, 0x00010000);  // fontRevision
  PutBe32(head, 0);           // checkSumAdjustment, set below
  PutBe32(head, 0x5F0F3CF5);  // magicNumber
  PutBe16(head, 0x000B);      // flags: baseline and left side bearing at 0, integer scaling
  PutBe16(head, kUnitsPerEm);
  for (int i = 0; i < 2; ++i) {  // created, modified
    PutBe32(head, 0);
    PutBe32(head, kCreated);
  }
  head.append(8, '\0');       // an empty bounding box
  PutBe16(head, 0);           // macStyle
  PutBe16(head, 8);           // lowestRecPPEM
  PutBe16(head, 2);           // fontDirectionHint
  PutBe16(head, 0);           // indexToLocFormat: short offsets
  PutBe16(head, 0);           // glyphDataFormat
  u32 widest = 0;
  for (u32 g = 0; g < glyphCount; ++g) {
    const u32 width = g < widths.size() ? widths[g] : 0;
    widest = std::max(widest, width);
    PutBe16(hmtx, width);
    PutBe16(hmtx, 0);  // left side bearing
  }
  PutBe32(hhea, 0x00010000);
  hhea.append(6, '\0');  // no ascender, descender or line gap
  PutBe16(hhea, widest);
  hhea.append(22, '\0');  // no bearings or extents
  PutBe16(hhea, glyphCount);  // numberOfHMetrics
  PutBe32(maxp, 0x00010000);
  PutBe16(maxp, glyphCount);
  maxp.append(26, '\0');  // maxPoints and the rest: nothing
  maxp[15] = 1;            // maxZones: no twilight zone
  loca.assign(2 * (glyphCount + 1), '\0');
  PutBe32(post, 0x00030000);
  post.append(28, '\0');
  // Tables in tag order, each padded to four bytes.
  const std::pair<const char*, const std::string*> tables[] = {
      {"glyf", nullptr}, {"head", &head}, {"hhea", &hhea}, {"hmtx", &hmtx},
      {"loca", &loca},   {"maxp", &maxp}, {"post", &post}};
  const u32 count = static_cast<u32>(std::size(tables));
  std::string out;
  PutBe32(out, 0x00010000);
  PutBe16(out, count);
  PutBe16(out, 64);  // searchRange: 16 x 4
  PutBe16(out, 2);   // entrySelector
  PutBe16(out, 16 * count - 64);
  static const std::string kEmpty;
  u32 offset = 12 + 16 * count;
  size_t headAt = 0;
  std::string data;
  for (const auto& [tag, bytes] : tables) {
    const std::string& table = bytes ? *bytes : kEmpty;
    out.append(tag, 4);
    PutBe32(out, WordSum(table));
    PutBe32(out, offset);
    PutBe32(out, static_cast<u32>(table.size()));
    if (bytes == &head) headAt = 12 + 16 * count + data.size();
    data += table;
    data.append((4 - table.size() % 4) % 4, '\0');
    offset = 12 + 16 * count + static_cast<u32>(data.size());
  }
  out += data;
  const u32 adjustment = 0xB1B0AFBA - WordSum(out);
  for (int i = 0; i < 4; ++i) out[headAt + 8 + i] = static_cast<char>(adjustment >> (24 - 8 * i));
  return out;
}

// --- The resource -------------------------------------------------------------------------------

// What the two directions of a face share, built once before the first
// Type0 of the face is written. A null object was not built and is neither
// written nor referred to.
struct CVL_PDFFontEx_Data::Shared {
  bool prepared = false;
  bool committed = false;
  bool hasToUnicode = false;
  u32 toUnicodeNumber = 0;
  u32 descendantNumber = 0;
  CVL_PDFIndirectEx_Data* toUnicode = nullptr;
  CVL_PDFIndirectEx_Data* cidFont = nullptr;
  CVL_PDFIndirectEx_Data* descriptor = nullptr;
  CVL_PDFIndirectEx_Data* fontFile = nullptr;

  ~Shared() {
    DestroyUncommitted(&toUnicode);
    DestroyUncommitted(&cidFont);
    DestroyUncommitted(&descriptor);
    DestroyUncommitted(&fontFile);
  }
};

CVL_PDFFontEx_Data::CVL_PDFFontEx_Data() : shared_(std::make_unique<Shared>()) {}

CVL_PDFFontEx_Data::~CVL_PDFFontEx_Data() = default;

CVL_PDFDocumentEx_Data* CVL_PDFFontEx_Data::Document() const {
  return static_cast<CVL_PDFDocumentEx_Data*>(document);
}

u32 CVL_PDFFontEx_Data::Init(CVL_PDFDocumentEx_Data* doc, IVL_FontFaceDelegate* fontFace,
                             u32 verticalMode) {
  if (!doc || !fontFace) return 0;
  face = fontFace;
  const u32 key = face->GetKey();
  // The face's other direction already holds the shared objects.
  objectCount = FindCachedToUnicode(doc, key) ? 1 : 5;
  const u32 n = ReserveObjectNumbers(doc, objectCount);
  if (!n) return 0;
  CVL_PDFDictionaryEx_Data* dict = nullptr;
  NewPdfDictionary(&dict);
  SetDictionaryName(&dict, "Type", "Font");
  InitResourceObject(this, doc, dict, n, kResourceFont);
  if (objectCount > 1) {
    CacheToUnicode(doc, key, n + 1);
    CacheDescendantFont(doc, key, n + 2);
  }

  embed_ = WillEmbed(face);
  charactersOnly_ = !embed_ && face->GetEmbedFlag() == kEmbedCharactersOnly;
  // Only a subset carries a subset tag: a face that may not be subset is
  // named as it is (and so is a program that comes out whole after all,
  // PrepareShared).
  if (!embed_) {
    face->GetFamilyName(&baseFont);
  } else if (face->GetStyleFlags() & kFontStyleNoSubsetting) {
    face->GetPostScriptName(&baseFont);
  } else if (auto* other = dynamic_cast<CVL_PDFFontEx_Data*>(FindCachedFont(doc, !verticalMode, key))) {
    baseFont = other->baseFont;  // one CIDFont, one name
  } else {
    std::string postScriptName;
    face->GetPostScriptName(&postScriptName);
    // Another face with this PostScript name gets tags of its own: readers
    // may take fonts of one name for one font.
    Lock lock(doc->fontMutex);
    for (u32 round = 0;; ++round) {
      baseFont = MakeSubsetTag(postScriptName, round) + "+" + postScriptName;
      bool taken = false;
      for (const auto& map : doc->fonts) {
        for (const auto& [otherKey, font] : map) {
          const auto* other = dynamic_cast<const CVL_PDFFontEx_Data*>(font);
          taken |= other && otherKey != key && other->baseFont == baseFont;
        }
      }
      if (!taken || round == 1000) break;
    }
  }
  if (baseFont.empty()) baseFont = "Unnamed";
  vertical = verticalMode;
  return 1;
}

CVL_PDFFontEx_Data* CVL_PDFFontEx_Data::Owner() {
  if (objectCount > 1) return this;
  return dynamic_cast<CVL_PDFFontEx_Data*>(FindCachedFont(Document(), !vertical, face->GetKey()));
}

void CVL_PDFFontEx_Data::CollectUsedGlyphs(std::vector<u32>* glyphs, std::vector<u32>* codes,
                                           std::vector<u32>* advances) {
  face->GetUsedGlyphs(glyphs, codes, advances);
  if (glyphs->size() >= kMinimumUsedGlyphs) return;
  // Padded with the first characters the face maps, from its first
  // character index on (a range can run to 0xFFFF).
  std::set<u32> used(glyphs->begin(), glyphs->end());
  const u32 last = face->GetLastCharIndex();
  bool added = false;
  for (u32 c = face->GetFirstCharIndex(); c <= last && used.size() < kMinimumUsedGlyphs; ++c) {
    const u32 g = face->GetGlyphIndex(c, 0);
    if (g == 0 || used.count(g)) continue;
    face->UseCharCode(c, 0, nullptr);
    used.insert(g);
    added = true;
  }
  if (added) face->GetUsedGlyphs(glyphs, codes, advances);
}

CVL_PDFIndirectEx_Data* CVL_PDFFontEx_Data::WriteToUnicode(const std::vector<FontGlyphEntry>& entries) {
  std::string text;
  FormatToUnicodeCMap(entries, &text);
  CVL_PDFStreamEx_Data* stream = nullptr;
  NewPdfStream(&stream);
  if (!SetResourceStreamContent(&stream, text)) {
    ReleasePdfObjectHandle(&stream);
    return nullptr;
  }
  return MakeIndirect(Document(), number + 1, stream);
}

CVL_PDFIndirectEx_Data* CVL_PDFFontEx_Data::WriteFontFile2(const std::vector<u32>& glyphs,
                                                         FontProgramKind* kind, bool* subset) {
  *kind = FontProgramKind::kNone;
  CVL_PDFDocumentEx_Data* doc = Document();
  CVL_MemoryStream* program = CreateMemoryStream(true);
  i64 size = 0;
  if (charactersOnly_) {
    // Glyph ids up to the highest code, all of them empty, with the widths
    // of /W (readers that lay out extracted text by the program's widths
    // find the characters where they are drawn).
    const bool cids = FaceCodesAreCids(face);
    const i32 upem = face->GetUnitsPerEm();
    std::vector<u16> widths;
    for (u32 g : glyphs) {
      const u32 code = FaceCodeOfGlyph(face, cids, g);
      if (code >= 0xFFFF) continue;
      if (code >= widths.size()) widths.resize(code + 1, 0);
      if (upem > 0) widths[code] = static_cast<u16>(std::clamp(Scaled(face->GetHorizontalAdvance(g), upem), 0, 0xFFFF));
    }
    const std::string glyphless = BuildGlyphlessProgram(widths);
    if (program->Write(reinterpret_cast<const u8*>(glyphless.data()), 0, static_cast<u32>(glyphless.size())) ==
        glyphless.size())
      size = static_cast<i64>(glyphless.size());
  } else {
    const u32 option = doc->info ? doc->info->GetFontEmbedOption(doc->context) : 0;
    size = face->WriteFontProgram(glyphs, program, option, subset);
  }
  if (size > 0 && static_cast<u64>(size) == program->GetSize())
    *kind = DetectFontProgramKind(program->GetBuffer(), program->GetSize());
  if (!ProgramFitsFace(*kind, IsCffFace(face) && !charactersOnly_)) {
    ReleaseStream(program);
    *kind = FontProgramKind::kNone;
    return nullptr;
  }
  CVL_PDFStreamEx_Data* stream = nullptr;
  NewPdfStream(&stream);
  CVL_MemoryStream* packed = CreateMemoryStream(false);
  bool compressed;
  {
    PdfDocumentDeflater deflater(doc, packed);
    compressed = FlateCompressStreamWith(deflater.get(), program) && packed->GetSize() > 0;
  }
  // Uncompressed when compression fails.
  IVL_Stream* data = compressed ? packed : program;
  if (SetStreamDataRange(&stream, data, 0, data->GetSize(), true) && compressed)
    SetDictionaryName(&stream->dictionary, "Filter", "FlateDecode");
  if (stream->sourceStream != packed) ReleaseStream(packed);
  if (stream->sourceStream != program) ReleaseStream(program);
  if (!stream->sourceStream) {
    ReleasePdfObjectHandle(&stream);
    *kind = FontProgramKind::kNone;
    return nullptr;
  }
  if (*kind == FontProgramKind::kTrueType)
    SetDictionaryInteger64(&stream->dictionary, "Length1", size);
  else
    SetDictionaryName(&stream->dictionary, "Subtype",
                      *kind == FontProgramKind::kOpenTypeCff ? "OpenType" : "CIDFontType0C");
  return MakeIndirect(doc, number + 4, stream);
}

CVL_PDFIndirectEx_Data* CVL_PDFFontEx_Data::WriteFontDescriptor(FontProgramKind program) {
  CVL_PDFDocumentEx_Data* doc = Document();
  const u32 descriptorNumber = number + 3;
  const i32 upem = face->GetUnitsPerEm();
  CVL_PDFDictionaryEx_Data* d = nullptr;
  NewPdfDictionary(&d);
  SetDictionaryName(&d, "Type", "FontDescriptor");
  SetDictionaryName(&d, "FontName", baseFont);
  std::string family;
  face->GetFamilyName(&family);
  std::u16string familyText;
  Utf8ToUtf16(familyText, family);
  SetDictionaryWideString(&d, "FontFamily", familyText);
  SetDictionaryInteger(&d, "Flags", static_cast<i32>(face->GetStyleFlags() & kFontDescriptorFlagMask));
  SetDictionaryName(&d, "FontStretch", FontStretchName(face->GetWidthClass()));
  // A weight outside 1 to 1000 (a font without OS/2 data gives 0) is no weight.
  if (face->GetWeightClass() > 0 && face->GetWeightClass() <= 1000)
    SetDictionaryInteger(&d, "FontWeight", face->GetWeightClass());
  SetDictionaryReal(&d, "ItalicAngle", face->GetItalicAngle());
  SetDictionaryInteger(&d, "StemV", face->GetStemV());
  // Without an em the metrics cannot be scaled: a box of zeros.
  i32 box[4] = {0, 0, 0, 0};
  if (upem > 0) {
    i32 b[4];
    face->GetBoundingBox(b);
    box[0] = Scaled(b[0], upem);
    box[1] = Scaled(b[1], upem);
    box[2] = Scaled(static_cast<i64>(b[0]) + b[2], upem);
    box[3] = Scaled(static_cast<i64>(b[1]) + b[3], upem);
  }
  CVL_PDFArrayEx_Data* bbox = nullptr;
  NewPdfArray(&bbox);
  for (i32 v : box) AppendArrayInteger(&bbox, v);
  SetDictionaryItem(&d, "FontBBox", bbox);
  SetDictionaryInteger(&d, "Ascent", box[3]);
  SetDictionaryInteger(&d, "Descent", box[1]);
  SetDictionaryInteger(&d, "CapHeight", upem > 0 ? Scaled(face->GetCapHeight(), upem) : 0);
  if (upem > 0) {
    SetDictionaryInteger(&d, "XHeight", Scaled(face->GetXHeight(), upem));
    SetDictionaryInteger(&d, "AvgWidth", Scaled(face->GetAverageWidth(), upem));
    SetDictionaryInteger(&d, "MaxWidth", Scaled(face->GetMaxWidth(), upem));
    SetDictionaryInteger(&d, "MissingWidth", Scaled(face->GetMissingWidth(), upem));
  }
  if (program != FontProgramKind::kNone) {
    SetDictionaryReference(&d, program == FontProgramKind::kTrueType ? "FontFile2" : "FontFile3",
                           number + 4, doc, descriptorNumber);
  }
  return MakeIndirect(doc, descriptorNumber, d);
}

CVL_PDFIndirectEx_Data* CVL_PDFFontEx_Data::WriteCidFont(const std::vector<FontGlyphEntry>& entries) {
  CVL_PDFDocumentEx_Data* doc = Document();
  const u32 cidFontNumber = number + 2;
  // The program without glyphs is TrueType, whose glyph ids are the codes.
  const bool cff = IsCffFace(face) && !charactersOnly_;
  const i32 upem = face->GetUnitsPerEm();
  CVL_PDFDictionaryEx_Data* d = nullptr;
  NewPdfDictionary(&d);
  SetDictionaryName(&d, "Type", "Font");
  SetDictionaryName(&d, "Subtype", cff ? "CIDFontType0" : "CIDFontType2");
  SetDictionaryName(&d, "BaseFont", baseFont);
  // TrueType codes are glyph ids; CFF codes go through the program's charset.
  if (!cff) SetDictionaryName(&d, "CIDToGIDMap", "Identity");
  i32 dw = upem > 0 ? Scaled(face->GetMissingWidth(), upem) : 1000;
  if (dw < 1) dw = 1000;
  SetDictionaryInteger(&d, "DW", dw);
  if (const u32 info = GetCIDSystemInfoObject(doc, "Adobe", "Identity", 0)) {
    SetDictionaryReference(&d, "CIDSystemInfo", info, doc, cidFontNumber);
  } else {
    CVL_PDFDictionaryEx_Data* system = nullptr;
    NewPdfDictionary(&system);
    SetDictionaryString(&system, "Registry", "Adobe", false);
    SetDictionaryString(&system, "Ordering", "Identity", false);
    SetDictionaryInteger(&system, "Supplement", 0);
    SetDictionaryItem(&d, "CIDSystemInfo", system);
  }
  SetDictionaryReference(&d, "FontDescriptor", number + 3, doc, cidFontNumber);
  // Without an em every glyph has the default width.
  CVL_PDFArrayEx_Data* widths = nullptr;
  if (upem > 0 && BuildCidWidths(entries, upem, dw, &widths)) SetDictionaryItem(&d, "W", widths);
  return MakeIndirect(doc, cidFontNumber, d);
}

void CVL_PDFFontEx_Data::PrepareShared() {
  Shared& s = *shared_;
  if (s.prepared) return;
  s.prepared = true;
  s.toUnicodeNumber = number + 1;
  s.descendantNumber = number + 2;
  std::vector<u32> glyphs, codes, advances;
  CollectUsedGlyphs(&glyphs, &codes, &advances);
  const std::vector<FontGlyphEntry> entries = CollectEntries(face, glyphs, codes, advances);
  s.toUnicode = WriteToUnicode(entries);
  s.hasToUnicode = s.toUnicode != nullptr;
  FontProgramKind program = FontProgramKind::kNone;
  bool subset = false;
  if (embed_ || charactersOnly_) s.fontFile = WriteFontFile2(glyphs, &program, &subset);
  // A program that came out whole is named without its tag (which only a
  // face that may be subset was given).
  const bool tagged = embed_ && !(face->GetStyleFlags() & kFontStyleNoSubsetting);
  if (s.fontFile && !subset && tagged) baseFont.erase(0, kSubsetTagLength + 1);
  s.descriptor = WriteFontDescriptor(program);
  s.cidFont = WriteCidFont(entries);
}

bool CVL_PDFFontEx_Data::CommitShared() {
  Shared& s = *shared_;
  if (s.committed) return true;
  s.committed = true;
  CVL_PDFDocumentEx_Data* doc = Document();
  bool ok = CommitAndRelease(doc, &s.toUnicode);
  ok = CommitAndRelease(doc, &s.cidFont) && ok;
  ok = CommitAndRelease(doc, &s.descriptor) && ok;
  ok = CommitAndRelease(doc, &s.fontFile) && ok;
  return ok;
}

bool CVL_PDFFontEx_Data::WriteFontObjects() {
  CVL_PDFDocumentEx_Data* doc = Document();
  if (!doc || !face) return false;
  if (attempted_) return writeResult_;
  attempted_ = true;
  CVL_PDFFontEx_Data* owner = Owner();
  if (!owner) return false;
  owner->PrepareShared();
  const Shared& s = *owner->shared_;
  baseFont = owner->baseFont;  // one CIDFont, one name

  auto* dict = static_cast<CVL_PDFDictionaryEx_Data*>(value);
  SetDictionaryName(&dict, "Subtype", "Type0");
  SetDictionaryName(&dict, "BaseFont", baseFont);
  SetDictionaryName(&dict, "Encoding", vertical ? "Identity-V" : "Identity-H");
  if (s.hasToUnicode) SetDictionaryReference(&dict, "ToUnicode", s.toUnicodeNumber, doc, number);
  CVL_PDFArrayEx_Data* descendants = nullptr;
  NewPdfArray(&descendants);
  AppendArrayReference(&descendants, s.descendantNumber, doc, number);
  SetDictionaryItem(&dict, "DescendantFonts", descendants);
  value = dict;
  bool ok = CommitObject(doc, this, true);
  DropIndirectValue(this);
  if (owner == this) ok = CommitShared() && ok;
  writeResult_ = ok;
  return ok;
}

// --- The document's fonts ------------------------------------------------------------------------

CVL_PDFFontEx_Data* GetFontResource(CVL_PDFDocumentEx_Data* document, IVL_FontFaceDelegate* face,
                                    u32 vertical) {
  if (!document || !face) return nullptr;
  return CreateFontResource(document, face, vertical);
}

CVL_PDFFontEx_Data* CreateFontResource(CVL_PDFDocumentEx_Data* document, IVL_FontFaceDelegate* face,
                                       u32 vertical) {
  if (!document || !face) return nullptr;
  Lock lock(document->fontMutex);
  const u32 key = face->GetKey();
  if (CVL_PDFFontBaseEx_Data* hit = FindCachedFont(document, vertical, key))
    return dynamic_cast<CVL_PDFFontEx_Data*>(hit);
  auto* font = new CVL_PDFFontEx_Data;
  if (!font->Init(document, face, vertical)) {
    ClearIndirectObject(font);
    DestroyPdfObject(font);
    return nullptr;
  }
  font->cacheKey = key;
  CacheFont(document, vertical, key, font);
  return font;
}

u32 GetCIDSystemInfoObject(CVL_PDFDocumentEx_Data* document, StringRef registry, StringRef ordering,
                           i32 supplement) {
  if (!document || registry.length == 0 || ordering.length == 0) return 0;
  const u32 key = (HashBytes(ordering.bytes(), ordering.length) +
                   HashBytes(registry.bytes(), registry.length) * 13131u) * 13131u +
                  static_cast<u32>(supplement);
  std::string identity(registry.view());
  identity.push_back('\0');
  identity.append(ordering.view());
  identity.push_back('\0');
  identity.append(std::to_string(supplement));
  if (const u32 cached = FindCachedNumber(document, PdfNumberCache::kCidSystemInfo, key, identity))
    return cached;
  CVL_PDFDictionaryEx_Data* dict = nullptr;
  NewPdfDictionary(&dict);
  const bool built = SetDictionaryString(&dict, "Registry", registry, false) &&
                     SetDictionaryString(&dict, "Ordering", ordering, false) &&
                     SetDictionaryInteger(&dict, "Supplement", supplement);
  const u32 number = built ? ReserveObjectNumbers(document, 1) : 0;
  if (!number) {
    ReleasePdfObjectHandle(&dict);
    return 0;
  }
  CVL_PDFIndirectEx_Data* object = MakeIndirect(document, number, dict);
  if (!CommitAndRelease(document, &object)) return 0;
  CacheNumber(document, PdfNumberCache::kCidSystemInfo, key, number, identity);
  return number;
}
