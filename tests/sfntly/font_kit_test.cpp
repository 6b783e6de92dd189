// The font kit: bounds-checked font data, the table framework and its CFF
// route, fonts and collections loaded from real programs (read back against
// fontTools), and serialised fonts that fontTools and FreeType accept.

#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "sfntly/font_factory.h"
#include "sfntly/glyph_tables.h"
#include "sfntly/metrics_tables.h"
#include "sfntly/name_table.h"
#include "tests/support/font_render.h"
#include "tests/support/pdf_check.h"
#include "tests/support/system_fonts.h"
#include "tests/support/temp_dir.h"

namespace {

using namespace sfntly;
using ztp_test::Quote;
using ztp_test::ReadFileBytes;
using ztp_test::RunCommand;

using ztp_test::kDejaVuSansPath;
using ztp_test::kNotoCjkPath;

// Gives a view of the string's own bytes, valid only while the string lives and is unchanged.
const uint8_t* Bytes(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }

// The result may hold null entries for fonts that could not be read even when ok is true, so tests
// of broken input check both. Some callers pass a temporary string, so the fonts must not depend
// on the program's bytes after the call.
std::vector<Ptr<Font>> Load(const std::string& program, bool* ok = nullptr) {
  MemoryInputStream in(Bytes(program), program.size());
  std::vector<Ptr<Font>> fonts;
  bool loaded = FontFactory::GetInstance()->LoadFonts(&in, &fonts);
  if (ok) *ok = loaded;
  return fonts;
}

// An empty string stands for failure, so callers check for it before reading the result.
std::string Serialize(const Font* font) {
  MemoryOutputStream out;
  if (!FontFactory::GetInstance()->SerializeFont(font, &out)) return {};
  return std::string(reinterpret_cast<const char*>(out.Get()), out.Size());
}

uint32_t WholeSum(const std::string& bytes) {
  Ptr<ReadableFontData> data = ReadableFontData::CreateReadableFontData(Bytes(bytes), static_cast<int32_t>(bytes.size()));
  return data->Checksum();
}

// Name hands over a buffer that the caller must free, or null when there is no such record, which
// becomes an empty string here.
std::u16string NameText(NameTable* names, int32_t index) {
  char16_t* text = names->Name(index);
  std::u16string s = text ? text : u"";
  std::free(text);
  return s;
}

TEST(FontData, ReadsAndSlicesStayInside) {
  const uint8_t bytes[] = {0x01, 0x02, 0x03, 0x04, 0xFF, 0xFE};
  Ptr<ReadableFontData> data = ReadableFontData::CreateReadableFontData(bytes, 6);
  EXPECT_EQ(data->ReadUByte(5), 0xFE);
  EXPECT_EQ(data->ReadUShort(4), 0xFFFE);
  EXPECT_EQ(data->ReadUInt24(1), 0x020304);
  EXPECT_EQ(data->ReadULong(2), 0x0304FFFE);
  // The signed read reports success separately, because -1 is a valid signed value and could not
  // mark a failure. The bytes FF FE give -2.
  int16_t s = 0;
  EXPECT_TRUE(data->ReadShort(4, &s));
  EXPECT_EQ(s, -2);
  // Index 5 is the subtle case: the byte exists, but a two-byte read also needs byte 6, one past
  // the end. The value 1 << 30 checks an index far beyond the data.
  struct Case { int32_t index; } outside[] = {{-1}, {5}, {6}, {1 << 30}};
  for (auto c : outside) {
    EXPECT_EQ(data->ReadUShort(c.index), -1) << c.index;
    EXPECT_EQ(data->ReadULong(c.index), -1) << c.index;
    EXPECT_FALSE(data->ReadShort(c.index, &s)) << c.index;
  }
  EXPECT_EQ(data->ReadUByte(6), -1);

  // The slice covers 03 04 FF. A short at its index 2 would need the FE that follows in the
  // parent, and must still be refused.
  Ptr<ReadableFontData> slice = data->Slice(2, 3);
  ASSERT_TRUE(slice);
  EXPECT_EQ(slice->Length(), 3);
  EXPECT_EQ(slice->ReadUShort(0), 0x0304);
  EXPECT_EQ(slice->ReadUShort(2), -1) << "a slice ends where it was cut";
  // An empty slice exactly at the end is allowed, whereas 5 + 2 = 7 passes the 6 bytes and is
  // refused.
  EXPECT_TRUE(data->Slice(6, 0));
  EXPECT_FALSE(data->Slice(5, 2));
  EXPECT_FALSE(data->Slice(-1, 1));
  EXPECT_FALSE(data->Slice(7));
  // The limit is the slice's own length: 1 + 3 = 4 is more than 3, although the parent has bytes
  // there.
  EXPECT_FALSE(slice->Slice(1, 3));

  uint8_t target[8] = {};
  // Unlike the fixed-size reads, ReadBytes shortens the request: from index 4 only two of the
  // eight bytes remain.
  EXPECT_EQ(data->ReadBytes(4, target, 8), 2);
  EXPECT_EQ(data->ReadBytes(7, target, 1), 0);
  // Checksum pads the last word with zeros.
  EXPECT_EQ(data->Checksum(), 0x01020304u + 0xFFFE0000u);
}

TEST(FontData, WritesAreAllOrNothingAndSlicesShareBytes) {
  Ptr<WritableFontData> data = WritableFontData::CreateWritableFontData(8);
  ASSERT_TRUE(data);
  // Writes return the number of bytes stored. Here 4 + 4 = 8 just fits, while the next write would
  // end at 9 and stores nothing.
  EXPECT_EQ(data->WriteULong(4, 0xA1B2C3D4), 4);
  EXPECT_EQ(data->WriteULong(5, 0x11111111), 0);
  EXPECT_EQ(data->WriteUShort(-1, 1), 0);
  EXPECT_EQ(data->ReadULong(4), 0xA1B2C3D4) << "a refused write leaves the bytes";
  // The tail covers bytes 6 and 7, so a short written at its index 0 shows up at index 6 of the
  // parent, and a three-byte write does not fit.
  Ptr<WritableFontData> tail = data->Slice(6);
  ASSERT_TRUE(tail);
  EXPECT_EQ(tail->WriteUShort(0, 0xBEEF), 2);
  EXPECT_EQ(data->ReadUShort(6), 0xBEEF);
  EXPECT_EQ(tail->WriteUInt24(0, 1), 0);
  EXPECT_FALSE(WritableFontData::CreateWritableFontData(-1));

  const uint8_t source[] = {9, 8, 7};
  MemoryInputStream in(source, 3);
  EXPECT_EQ(data->CopyFrom(&in, 0, 3), 3);
  EXPECT_EQ(data->ReadUInt24(0), 0x090807);
  // Four bytes at 6 would end at 10, past the 8-byte buffer, and the stream has already given up
  // its three bytes.
  EXPECT_EQ(data->CopyFrom(&in, 6, 4), 0);
}

// An object that counts its own destruction.
struct Counted : RefCounted<Counted> {
  explicit Counted(int* gone) : gone_(gone) {}
  ~Counted() override { ++*gone_; }
  int* gone_;
};

TEST(RefCounting, CountedPointerReleasesOnceAndIgnoresSelfAssignment) {
  int gone = 0;
  {
    Ptr<Counted> a = MakeRef<Counted>(&gone);
    Ptr<Counted> b = a;
    // Assigns the object b already holds. The pointer must not drop the object while taking it
    // again.
    b = a.get();
    EXPECT_EQ(gone, 0);
    // The first object loses a's reference but keeps b's, so the count of destroyed objects stays
    // at 0 until b is cleared.
    a = MakeRef<Counted>(&gone);
    EXPECT_EQ(gone, 0) << "b still holds the first";
    b = nullptr;
    EXPECT_EQ(gone, 1);
    // The move hands the reference over and leaves a empty. If both still released it, the final
    // count would go past 2.
    Ptr<Counted> c = std::move(a);
    EXPECT_FALSE(a);
  }
  EXPECT_EQ(gone, 2);
}

// A table builder with a model of its own that records the kit's calls.
class ProbeTable : public Table, public RefCounted<ProbeTable> {
 public:
  // Adds no behaviour. Its distinct type lets a test tell a table made by ProbeBuilder from a
  // GenericTable.
  ProbeTable(const Header& header, ReadableFontData* data) : Table(header, data) {}
};

class ProbeBuilder : public Table::Builder, public RefCounted<ProbeBuilder> {
 public:
  ProbeBuilder(const Header& header, ReadableFontData* data) : Table::Builder(header, data) {}
  // The model is the exact bytes to be serialised; calls collects one word and a space for each
  // hook, so a single string comparison checks which hooks ran and in what order.
  std::string model, calls;
  bool shortWrite = false;
  bool buildFails = false;

 protected:
  int32_t SubSerialize(WritableFontData* out) override {
    calls += "serialise ";
    int32_t n = out->WriteBytes(0, Bytes(model), static_cast<int32_t>(model.size()));
    // All the bytes are written, but with shortWrite the count returned is one too low and no
    // longer agrees with SubDataSizeToSerialize.
    return shortWrite ? n - 1 : n;
  }
  bool SubReadyToSerialize() override { calls += "ready "; return true; }
  int32_t SubDataSizeToSerialize() override {
    calls += "size ";
    return static_cast<int32_t>(model.size());
  }
  void SubDataSet() override { calls += "dataset "; model.clear(); }
  Ptr<Table> SubBuildTable(ReadableFontData* data) override {
    calls += "build ";
    if (buildFails) return nullptr;
    return MakeRef<ProbeTable>(header(), data);
  }
};

TEST(TableFramework, ModelChangedFlagChoosesBetweenDataAndModel) {
  const uint8_t source[] = {'a', 'b', 'c'};
  Header header;
  header.tag = MakeTag('t', 'e', 's', 't');
  // The temporary data pointer ends with this statement, so the builder has to hold a reference of
  // its own.
  Ptr<ProbeBuilder> builder = MakeRef<ProbeBuilder>(header, ReadableFontData::CreateReadableFontData(source, 3).get());

  Ptr<Table> table = builder->Build();
  ASSERT_TRUE(table);
  EXPECT_EQ(builder->calls, "build ") << "unchanged: the data becomes the table";
  // The letters a, b, c are the bytes 61 62 63, so the source went into the table untouched.
  EXPECT_EQ(table->ReadFontData()->ReadUInt24(0), 0x616263);

  // The log is cleared so that the next comparison sees only the calls of the second Build.
  builder->calls.clear();
  builder->model = "wxyz";
  builder->set_model_changed(true);
  table = builder->Build();
  ASSERT_TRUE(table);
  // The size has to be known before serialising, since the output buffer is made for it, and the
  // table is built last, from the written bytes.
  EXPECT_EQ(builder->calls, "ready size serialise build ");
  EXPECT_EQ(table->DataLength(), 4);
  // The header starts without a length; the built table must carry the four bytes of "wxyz", not
  // the three of the old data.
  EXPECT_EQ(table->header().length, 4);
  EXPECT_EQ(table->tag(), header.tag);

  // Relies on the builder still being marked as changed after the last Build. The model has 4
  // bytes and the serialiser now reports 3.
  builder->shortWrite = true;
  EXPECT_FALSE(builder->Build()) << "a short serialisation is a failure, not a short table";

  // Replacing the data must also clear the changed flag, or the next Build would serialise the
  // emptied model instead of the new bytes.
  builder->SetData(ReadableFontData::CreateReadableFontData(source, 2).get());
  EXPECT_FALSE(builder->model_changed());
  EXPECT_TRUE(builder->model.empty()) << "new data drops the model";
  EXPECT_EQ(builder->Data()->Length(), 2);
}

Ptr<Table::Builder> MakeProbe(const Header& header, ReadableFontData* data) {
  return MakeRef<ProbeBuilder>(header, data);
}

// Has the same signature as MakeProbe, so either can be installed as the CFF factory; its builders
// are created normally and fail only when asked for a table.
Ptr<Table::Builder> MakeFailingProbe(const Header& header, ReadableFontData* data) {
  Ptr<ProbeBuilder> builder = MakeRef<ProbeBuilder>(header, data);
  builder->buildFails = true;
  return builder;
}

TEST(TableFramework, CffTablesTakeTheInstalledRoute) {
  Header cff;
  cff.tag = tags::kCff;
  std::string program = ReadFileBytes(kNotoCjkPath);
  ASSERT_FALSE(program.empty());

  // The factory is state shared by the whole process, so the default route is checked before one
  // is installed, and the route is removed again at the end.
  EXPECT_TRUE(dynamic_cast<GenericTable::Builder*>(CreateTableBuilderByTag(cff, nullptr).get()));
  Ptr<Font> face = Load(program)[0];
  ASSERT_TRUE(face);
  EXPECT_TRUE(face->GetTable<GenericTable>(tags::kCff)) << "without a route CFF is plain bytes";

  SetCffTableBuilderFactory(MakeProbe);
  EXPECT_TRUE(dynamic_cast<ProbeBuilder*>(CreateTableBuilderByTag(cff, nullptr).get()));
  Header other;
  // A tag that differs only in its last character must not take the CFF route.
  other.tag = MakeTag('C', 'F', 'F', '2');
  EXPECT_TRUE(dynamic_cast<GenericTable::Builder*>(CreateTableBuilderByTag(other, nullptr).get()));
  // The route is used while a font loads, so the program is loaded again after each change of
  // factory.
  face = Load(program)[0];
  Ptr<ProbeTable> table = face->GetTable<ProbeTable>(tags::kCff);
  ASSERT_TRUE(table) << "loaded fonts carry the CFF module's table";
  EXPECT_GT(table->DataLength(), 1000);

  // A CFF table its builder cannot make leaves the font without one.
  SetCffTableBuilderFactory(MakeFailingProbe);
  face = Load(program)[0];
  ASSERT_TRUE(face);
  // Only the failing table is lost: the font still loads and keeps its head table.
  EXPECT_FALSE(face->HasTable(tags::kCff));
  EXPECT_TRUE(face->HasTable(tags::kHead));
  SetCffTableBuilderFactory(nullptr);
}

// Every glyph's advance, left side bearing and composite components, one
// line per glyph, as the kit reads them and as fontTools does.
std::string KitGlyphDump(Font* font) {
  Ptr<LocaTable> loca = font->GetTable<LocaTable>(tags::kLoca);
  Ptr<GlyphTable> glyf = font->GetTable<GlyphTable>(tags::kGlyf);
  Ptr<HorizontalMetricsTable> hmtx = font->GetTable<HorizontalMetricsTable>(tags::kHmtx);
  std::ostringstream out;
  for (int32_t g = 0; g < loca->NumGlyphs(); ++g) {
    int16_t lsb = 0;
    hmtx->LeftSideBearing(g, &lsb);
    out << g << " " << hmtx->AdvanceWidth(g) << " " << lsb << " ";
    Ptr<Glyph> glyph = glyf->GetGlyph(loca->GlyphOffset(g), loca->GlyphLength(g));
    // A null glyph is written like a simple one, with no components. The cast below is valid only
    // because IsComposite was checked first.
    if (glyph && glyph->IsComposite()) {
      auto* composite = static_cast<CompositeGlyph*>(glyph.get());
      for (int32_t c = 0; c < composite->NumGlyphs(); ++c) {
        out << composite->GlyphIndex(c) << ",";
        // The recorded offset is where the id lies in the glyph's bytes.
        if (glyph->ReadFontData()->ReadUShort(composite->GlyphIndexOffset(c)) != composite->GlyphIndex(c))
          out << "(bad offset)";
      }
    }
    out << "\n";
  }
  return out.str();
}

// The script is written to a temporary folder that lives until the command has finished. Its
// output is compared as it stands, so a script that fails shows up as a mismatch.
std::string FontToolsGlyphDump(const std::string& path) {
  const char* script =
      "import sys\n"
      "from fontTools.ttLib import TTFont\n"
      "f = TTFont(sys.argv[1])\n"
      "g, h = f['glyf'], f['hmtx']\n"
      "for i, n in enumerate(f.getGlyphOrder()):\n"
      "    x = g[n]\n"
      "    c = ''.join('%d,' % f.getGlyphID(k.glyphName) for k in x.components) if x.isComposite() else ''\n"
      "    print(i, h[n][0], h[n][1], c)\n";
  ztp_test::TempDir dir;
  ztp_test::WriteFileBytes(dir.File("dump.py"), script);
  return RunCommand("/usr/bin/python3 " + Quote(dir.File("dump.py")) + " " + Quote(path)).output;
}

TEST(FontLoading, TrueTypeTablesReadAsFontToolsReadsThem) {
  for (const std::string& path : {kDejaVuSansPath, ztp_test::kLiberationSerifPath}) {
    SCOPED_TRACE(path);
    std::string program = ReadFileBytes(path);
    bool ok = false;
    std::vector<Ptr<Font>> fonts = Load(program, &ok);
    ASSERT_TRUE(ok);
    ASSERT_EQ(fonts.size(), 1u);
    Ptr<Font> font = fonts[0];
    ASSERT_TRUE(font);
    EXPECT_EQ(font->sfnt_version(), Font::kSfntVersionTrueType);
    // Two tables state the glyph count independently: loca through its number of offsets, maxp as
    // a field.
    EXPECT_EQ(font->GetTable<LocaTable>(tags::kLoca)->NumGlyphs(),
              font->GetTable<MaximumProfileTable>(tags::kMaxp)->NumGlyphs());
    std::string kit = KitGlyphDump(font.get());
    // A line ends in a comma only when its glyph has components. Without this check, a font with
    // none would pass the comparison without testing composites.
    EXPECT_NE(kit.find(",\n"), std::string::npos) << "the font has composites";
    EXPECT_EQ(kit, FontToolsGlyphDump(path));
  }
}

TEST(FontLoading, NameRecordsGiveTheirText) {
  Ptr<Font> font = Load(ReadFileBytes(kDejaVuSansPath))[0];
  Ptr<NameTable> names = font->GetTable<NameTable>(tags::kName);
  ASSERT_TRUE(names);
  bool windowsFull = false, macFull = false;
  for (int32_t i = 0; i < names->NameCount(); ++i) {
    // Name id 4 is the full font name; platform 3 is Windows and platform 1 is Macintosh, whose
    // records store their text in different encodings.
    if (names->NameId(i) != 4) continue;
    if (names->PlatformId(i) == 3) windowsFull = NameText(names.get(), i) == u"DejaVu Sans";
    if (names->PlatformId(i) == 1) macFull = NameText(names.get(), i) == u"DejaVu Sans";
  }
  EXPECT_TRUE(windowsFull);
  EXPECT_TRUE(macFull);
  // The first index past the end gives null and a negative one gives -1, so neither reads a
  // record.
  EXPECT_EQ(names->Name(names->NameCount()), nullptr);
  EXPECT_EQ(names->NameId(-1), -1);
}

TEST(FontLoading, CollectionLoadsEveryFontInOrder) {
  std::string program = ReadFileBytes(kNotoCjkPath);
  std::vector<Ptr<Font>> fonts = Load(program);
  std::string listing = RunCommand("/usr/bin/python3 -c " +
      Quote("import sys\nfrom fontTools.ttLib import TTCollection\n"
            "for f in TTCollection(sys.argv[1]).fonts: print(f['name'].getDebugName(4))") +
      " " + Quote(kNotoCjkPath)).output;
  std::string kit;
  for (const Ptr<Font>& font : fonts) {
    ASSERT_TRUE(font);
    EXPECT_EQ(font->sfnt_version(), Font::kSfntVersionCff);
    Ptr<NameTable> names = font->GetTable<NameTable>(tags::kName);
    for (int32_t i = 0; i < names->NameCount(); ++i) {
      // Narrowed to the Windows record in US English (0x409), so that each font adds one line to
      // compare with fontTools. A font with no such record would make the listings differ.
      if (names->NameId(i) == 4 && names->PlatformId(i) == 3 && names->LanguageId(i) == 0x409) {
        std::u16string full = NameText(names.get(), i);
        // Each UTF-16 unit is narrowed to one char, which works only while these names are ASCII.
        kit += std::string(full.begin(), full.end()) + "\n";
      }
    }
  }
  EXPECT_GT(fonts.size(), 1u);
  // Comparing the joined names checks the number of fonts and their order at once.
  EXPECT_EQ(kit, listing);
}

TEST(FontLoading, BrokenProgramsFailWithoutReadingOutside) {
  std::string font = ReadFileBytes(kDejaVuSansPath);
  auto patched = [&](size_t at, std::string bytes) {
    std::string copy = font;
    copy.replace(at, bytes.size(), bytes);
    return copy;
  };
  std::string ttc = std::string("ttcf\0\1\0\0\0\0\0\2\0\0\0\x14\0\0\0\xFF", 20);
  // A collection of one face at the offset given.
  auto oneFaceAt = [](std::string offset) { return std::string("ttcf\0\1\0\0\0\0\0\1", 12) + offset; };
  struct Case {
    const char* what;
    std::string program;
    bool loads;       // LoadFonts answers true
    bool firstFont;   // the first entry is a font
  } cases[] = {
      {"empty", "", false, false},
      {"too short", font.substr(0, 11), false, false},
      {"unknown version", patched(0, "wOFF"), false, false},
      {"directory cut short", font.substr(0, 40), true, false},
      {"table beyond the end", patched(12 + 8, "\x7F\xFF\xFF\xF0"), true, false},
      {"table length beyond the end", patched(12 + 12, std::string("\0\xFF\xFF\xFF", 4)), true, false},
      {"collection of no fonts", std::string("ttcf\0\1\0\0\0\0\0\0", 12), false, false},
      {"collection count past the bytes", std::string("ttcf\0\1\0\0\x10\0\0\0", 12), false, false},
      {"collection offsets to garbage", ttc, true, false},
      {"collection face at 2^31 - 1", oneFaceAt("\x7F\xFF\xFF\xFF"), true, false},
      {"collection face at 2^32 - 1", oneFaceAt("\xFF\xFF\xFF\xFF"), true, false},
      {"collection face directory past the end", oneFaceAt(std::string("\0\0\0\x08", 4)), true, false},
  };
  for (const Case& c : cases) {
    bool ok = false;
    std::vector<Ptr<Font>> fonts = Load(c.program, &ok);
    EXPECT_EQ(ok, c.loads) << c.what;
    EXPECT_EQ(!fonts.empty() && fonts[0], c.firstFont) << c.what;
  }
}

TEST(FontSerialising, RoundTripKeepsEveryTableAndFixesChecksums) {
  ztp_test::TempDir dir;
  struct Case {
    std::string path;
    // A collection is serialised one face at a time, so the case names the face to take from it.
    int face;
  } cases[] = {{kDejaVuSansPath, 0}, {kNotoCjkPath, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    std::string program = ReadFileBytes(c.path);
    Ptr<Font> source = Load(program)[c.face];
    Ptr<Font::Builder> builder = FontFactory::GetInstance()->NewFontBuilder();
    // Each table is passed on as raw bytes under its tag, so the copy depends on the builders and
    // not on the loaded table objects.
    for (const auto& [tag, table] : source->tables()) builder->NewTableBuilder(tag, table->ReadFontData());
    Ptr<Font> copy = builder->Build();
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->sfnt_version(), source->sfnt_version());
    std::string bytes = Serialize(copy.get());
    ASSERT_FALSE(bytes.empty());
    // The sfnt format has an adjustment field in head, chosen so that the checksum of the whole
    // file comes to this constant. A single wrong byte would normally change the sum.
    EXPECT_EQ(WholeSum(bytes), 0xB1B0AFBAu);

    // Directory: sorted tags, binary-search fields for the table count.
    Ptr<ReadableFontData> data = ReadableFontData::CreateReadableFontData(Bytes(bytes), static_cast<int32_t>(bytes.size()));
    const int32_t n = data->ReadUShort(4);
    EXPECT_EQ(n, static_cast<int32_t>(source->tables().size()));
    // Finds the largest power of two not above n, and its exponent. With 17 tables that is 16 and
    // 4, so the three fields hold 256, 4 and 272 - 256 = 16.
    int32_t power = 1, log = 0;
    while (power * 2 <= n) power *= 2, ++log;
    EXPECT_EQ(data->ReadUShort(6), 16 * power);
    EXPECT_EQ(data->ReadUShort(8), log);
    EXPECT_EQ(data->ReadUShort(10), 16 * n - 16 * power);
    // Records are 16 bytes each, starting at 12 with the tag first. The strict comparison also
    // rules out duplicate tags.
    for (int32_t i = 1; i < n; ++i) EXPECT_LT(data->ReadULong(12 + 16 * (i - 1)), data->ReadULong(12 + 16 * i));
    // The table offset lies 8 bytes into a record, and tables must start on four-byte boundaries.
    for (int32_t i = 0; i < n; ++i) EXPECT_EQ(data->ReadULong(12 + 16 * i + 8) % 4, 0);

    std::string path = dir.File("copy.font");
    ztp_test::WriteFileBytes(path, bytes);
    auto check = RunCommand("/usr/bin/python3 " + Quote(std::string(ZTP_FONT_SCRIPTS) + "/check_same_tables.py") +
                            " " + Quote(c.path) + " " + std::to_string(c.face) + " " + Quote(path));
    EXPECT_EQ(check.output, "OK\n");
    // The serialised file holds a single font, so it is opened as face 0, while the original is
    // opened at the face it was taken from.
    ztp_test::FaceInfo info = ztp_test::OpenFace(bytes, 0);
    EXPECT_TRUE(info.opened);
    EXPECT_EQ(info.glyphCount, ztp_test::OpenFace(program, c.face).glyphCount);
  }
}

TEST(FontSerialising, LocaTakesShortOffsetsWhereverTheyHoldThem) {
  Ptr<Font> source = Load(ReadFileBytes(kDejaVuSansPath))[0];
  struct Case {
    const char* what;
    int32_t headFormat;
    std::vector<int32_t> glyphLengths;
    int32_t format;
  } cases[] = {
      {"even lengths fit short offsets", 0, {10, 12, 0, 14}, 0},
      {"a long head takes them too", 1, {10, 12, 0, 14}, 0},
      {"an odd offset needs long offsets", 0, {10, 13, 0, 14}, 1},
      {"an offset past 0x1FFFE needs long offsets", 0, {0x10000, 0x10000, 2}, 1},
  };
  for (const Case& c : cases) {
    Ptr<Font::Builder> builder = FontFactory::GetInstance()->NewFontBuilder();
    ASSERT_TRUE(builder->NewTableBuilder<FontHeaderTable::Builder>(tags::kHead, source->GetTable(tags::kHead)->ReadFontData())
                    ->SetIndexToLocFormat(c.headFormat));
    Ptr<GlyphTable::Builder> glyf = builder->NewTableBuilder<GlyphTable::Builder>(tags::kGlyf);
    for (int32_t length : c.glyphLengths)
      glyf->GlyphBuilders().push_back(MakeRef<Glyph::Builder>(WritableFontData::CreateWritableFontData(length).get()));
    builder->NewTableBuilder<LocaTable::Builder>(tags::kLoca)->SetLocaList(glyf->GenerateLocaList());
    Ptr<Font> font = builder->Build();
    ASSERT_TRUE(font) << c.what;
    EXPECT_EQ(font->GetTable<FontHeaderTable>(tags::kHead)->IndexToLocFormat(), c.format) << c.what;
    // Read back: each glyph lies where its length says.
    Ptr<Font> reread = Load(Serialize(font.get()))[0];
    ASSERT_TRUE(reread);
    Ptr<LocaTable> loca = reread->GetTable<LocaTable>(tags::kLoca);
    ASSERT_EQ(loca->NumGlyphs(), static_cast<int32_t>(c.glyphLengths.size())) << c.what;
    int32_t offset = 0;
    for (size_t g = 0; g < c.glyphLengths.size(); ++g) {
      EXPECT_EQ(loca->GlyphOffset(static_cast<int32_t>(g)), offset) << c.what;
      EXPECT_EQ(loca->GlyphLength(static_cast<int32_t>(g)), c.glyphLengths[g]) << c.what;
      offset += c.glyphLengths[g];
    }
  }
}

}  // namespace
