// The CFF module and the subsetter's CFF path: the DICT and INDEX encodings
// pinned to their vectors, parse results on broken programs, the entry
// builders' rebuilds, the table builder's layout, and subsets of real fonts
// (Noto Sans CJK, Nimbus Sans and Roman) and of fixtures checked with
// fontTools' cffLib (structure, names, outlines) and FreeType (every kept
// glyph renders as in the source).

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "fonts/cff/cff_subrs.h"
#include "fonts/cff/cff_table_builder.h"
#include "fonts/font_subsetter.h"
#include "tests/support/font_render.h"
#include "tests/support/pdf_check.h"
#include "tests/support/system_fonts.h"
#include "tests/support/temp_dir.h"

namespace {

namespace cff = sfntly::cff;
using sfntly::Ptr;
using sfntly::ReadableFontData;
using ztp_test::Quote;
using ztp_test::ReadFileBytes;
using ztp_test::RunCommand;

using ztp_test::kNotoCjkPath;
using ztp_test::kNimbusSansPath;
using ztp_test::kNimbusRomanPath;
const std::string kCidCff = std::string(ZTP_FONT_FIXTURES) + "/cid.cff";
const std::string kCidOtf = std::string(ZTP_FONT_FIXTURES) + "/cid.otf";
const std::string kNameCff = std::string(ZTP_FONT_FIXTURES) + "/name.cff";
const std::string kSeacOtf = std::string(ZTP_FONT_FIXTURES) + "/seac.otf";

// Null or empty data gives an empty string, so a missing result shows up as a mismatch and not as
// a crash. The bytes 28, 4, 108 come out as "1C 04 6C".
std::string Hex(const ReadableFontData* data) {
  static const char* digits = "0123456789ABCDEF";
  std::string s;
  for (int32_t i = 0; data && i < data->Length(); ++i) {
    const int b = data->ReadUByte(i);
    // The std::string on the left makes the two digits append as characters; without it the two
    // char values would be added as integers.
    s += std::string(s.empty() ? "" : " ") + digits[b >> 4] + digits[b & 15];
  }
  return s;
}

// Many callers pass a temporary string and use the result after it is gone, so the tests rely on
// the result not pointing into the argument. Input with embedded zero bytes has to be built as a
// std::string with an explicit length, since a plain literal ends at its first zero.
Ptr<ReadableFontData> Data(const std::string& bytes) {
  return ReadableFontData::CreateReadableFontData(reinterpret_cast<const uint8_t*>(bytes.data()),
                                                  static_cast<int32_t>(bytes.size()));
}

// Null data and data of length 0 both give an empty string, and the read is skipped for them.
std::string Bytes(const ReadableFontData* data) {
  std::string s(data ? static_cast<size_t>(data->Length()) : 0, '\0');
  if (!s.empty()) data->ReadBytes(0, reinterpret_cast<uint8_t*>(s.data()), data->Length());
  return s;
}

// The table is returned whether or not parsing worked, so check the result before asking it for
// entries. The header carries just the tag.
Ptr<cff::Table> Parse(const std::string& bytes, cff::CffParseResult* result) {
  Ptr<cff::Table> table = sfntly::MakeRef<cff::Table>(sfntly::Header{sfntly::tags::kCff}, Data(bytes).get());
  *result = table->Parse();
  return table;
}

// The bytes of a font's 'CFF ' table.
std::string CffTableOf(const std::string& path, int face) {
  std::string program = ReadFileBytes(path);
  sfntly::MemoryInputStream in(reinterpret_cast<const uint8_t*>(program.data()), program.size());
  std::vector<Ptr<sfntly::Font>> fonts;
  // A program that cannot be loaded and a face without the table both end in an empty string. The
  // face number is used as an index unchecked, so it has to lie within the collection.
  if (!sfntly::FontFactory::GetInstance()->LoadFonts(&in, &fonts)) return "";
  Ptr<sfntly::Table> table = fonts[static_cast<size_t>(face)]->GetTable(sfntly::tags::kCff);
  return table ? Bytes(table->ReadFontData()) : "";
}

// One call of the subsetter with all it handed back. The struct owns the buffer and releases it
// with free, so the bytes have to be copied out if they are to outlive it.
struct Subset {
  i32 result = 0;
  u8* buffer = nullptr;
  std::vector<u32> map;
  ~Subset() { std::free(buffer); }
  std::string bytes() const {
    // A result of 0 or below gives an empty string and leaves the buffer pointer alone, which may
    // still be null then.
    return result > 0 ? std::string(reinterpret_cast<const char*>(buffer), static_cast<size_t>(result)) : "";
  }
};

// Runs the subsetter on one face. The map gets one slot per requested glyph, in the order of the
// request, so tests compare it by position and not by sorted glyph id.
Subset MakeSubset(const std::string& program, int face, const std::vector<u32>& glyphs, u8 renumber) {
  Subset s;
  // The filler is far above any glyph id, so a slot the subsetter failed to write cannot pass for
  // a valid mapping.
  s.map.assign(glyphs.size(), 0xDEADBEEF);
  s.result = CreateFaceSubset(face, reinterpret_cast<const u8*>(program.data()), static_cast<u32>(program.size()),
                              glyphs.data(), static_cast<u32>(glyphs.size()), &s.buffer, renumber, s.map.data());
  return s;
}

// The values sit on the edges of the encodings. One byte holds -107 to 107 as value + 139, so 107
// is 246 (F6). Two bytes reach 1131: 1131 - 108 = 1023 = 3 * 256 + 255, giving 247 + 3 and 255 (FA
// FF). From 1132 on the 1C form with 16 bits takes over, and 32768 needs the 1D form with 32.
TEST(CffDict, IntegersEncodeInTheirShortestFormOrTheLongOne) {
  struct Case {
    int32_t value;
    // Non-zero asks for the five-byte form whatever the value, so an operand written this way has
    // the same size for every number.
    uint8_t longForm;
    const char* bytes;
  } cases[] = {
      {0, 0, "8B"},          {107, 0, "F6"},          {108, 0, "F7 00"},          {1131, 0, "FA FF"},
      {-108, 0, "FB 00"},    {-1131, 0, "FE FF"},     {1132, 0, "1C 04 6C"},      {-32768, 0, "1C 80 00"},
      {32768, 0, "1D 00 00 80 00"}, {0, 1, "1D 00 00 00 00"}, {-107, 0, "20"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    Ptr<ReadableFontData> bytes = cff::EncodeDictInteger(c.value, c.longForm);
    EXPECT_EQ(Hex(bytes.get()), c.bytes);
    int32_t position = 0, decoded = 0;
    ASSERT_TRUE(cff::DecodeDictInteger(bytes.get(), &position, &decoded));
    EXPECT_EQ(decoded, c.value);
    // The position has to end exactly at the length. A decoder that gave the right value but
    // consumed too few or too many bytes would throw off each operand after it.
    EXPECT_EQ(position, bytes->Length());
  }
}

TEST(CffDict, OperandsDecodeAsDeltasRealsAndIntegers) {
  // The operand type comes from the caller because the bytes alone do not tell a delta array from
  // plain numbers.
  auto decode = [](const std::string& bytes, cff::CffOperandType type) {
    return cff::DecodeOperands(cff::CffDictValue{type, Data(bytes)});
  };
  // 10 5 -3 as a delta: 10 15 12.
  std::vector<cff::CffOperand> delta = decode("\x95\x90\x88", cff::kOperandDelta);
  // The stored bytes are differences: 0x95 - 139 = 10, 0x90 - 139 = 5 and 0x88 - 139 = -3. Each is
  // added to the running sum, hence 10, 10 + 5 = 15 and 15 - 3 = 12.
  ASSERT_EQ(delta.size(), 3u);
  EXPECT_EQ(delta[0].integer, 10);
  EXPECT_EQ(delta[1].integer, 15);
  EXPECT_EQ(delta[2].integer, 12);

  // After the 1E byte a real is packed two nibbles to a byte: A is the decimal point, B a positive
  // exponent, C a negative one, E a minus sign and F the end. So 2B 3F reads 2, E, 3, end, which
  // is 2000, and the long case reads 0.140541E-3.
  struct Real {
    std::string bytes;
    double value;
  } reals[] = {{"\x1E\xE2\xA2\x5F", -2.25}, {std::string("\x1E\x0A\x14\x05\x41\xC3\xFF", 7), 0.000140541},
               {"\x1E\x1F", 1}, {"\x1E\x2B\x3F", 2000}};
  for (const Real& r : reals) {
    std::vector<cff::CffOperand> o = decode(r.bytes, cff::kOperandNumber);
    ASSERT_EQ(o.size(), 1u);
    EXPECT_EQ(o[0].kind, cff::CffOperand::kReal);
    EXPECT_NEAR(o[0].real, r.value, 1e-12);
  }
  // A real operand is not an integer; an incomplete one decodes as invalid.
  EXPECT_EQ(decode("\x1C\x01", cff::kOperandNumber)[0].kind, cff::CffOperand::kInvalid);
}

TEST(CffDict, DictionariesDecodeAndQueriesCheckTheirOperands) {
  // 5 7 CharStrings(17), a one-operand Private(18), a real BlueScale (12 9),
  // FDArray (12 36), then a trailing number without an operator.
  const std::string bytes = std::string("\x90\x92\x11\x8C\x12\x1E\x2F\x0C\x09\x8B\x0C\x24\x8D", 13);
  Ptr<cff::Dictionary> dict = sfntly::MakeRef<cff::Dictionary>(Data(bytes).get());
  ASSERT_TRUE(dict->Parse());
  int32_t value = 0, second = 0;
  // The dictionary query accepts operator 17 although two operands precede it, and returns the
  // first one, 5. The Top DICT builder further down refuses the same input.
  EXPECT_TRUE(dict->GetInteger(17, &value));
  EXPECT_EQ(value, 5);
  EXPECT_FALSE(dict->GetIntegerPair(18, &value, &second)) << "one operand is no pair";
  EXPECT_FALSE(dict->GetInteger(cff::MakeEscapeOperator(12, 9), &value)) << "a real is no integer";
  // Escaped operators are keyed as 12 * 256 + the second byte, so 12 36 is 3072 + 36 = 3108. This
  // line and the next name the same key in its two spellings.
  EXPECT_TRUE(dict->HasOperator(3108));
  EXPECT_TRUE(dict->HasOperator(cff::MakeEscapeOperator(12, 36)));
  // The number left over at the end has no operator to belong to. It adds no entry, and it did not
  // make Parse fail either.
  EXPECT_EQ(dict->operators().size(), 4u);

  // The Top DICT builder wants exactly one integer.
  const std::string index = std::string("\x00\x01\x01\x01", 4) + static_cast<char>(1 + bytes.size()) + bytes;
  // The builder wants an INDEX, so the dictionary was wrapped in one: count 1, offset size 1, then
  // offsets 1 and 14. Offsets count from the byte before the data, which makes the last one 1 + 13
  // for 13 bytes.
  Ptr<cff::TopDictionaryIndexBuilder> top = sfntly::MakeRef<cff::TopDictionaryIndexBuilder>(Data(index).get());
  ASSERT_EQ(top->dictionaries().size(), 1u);
  EXPECT_FALSE(top->GetInteger(0, 17, &value));
  EXPECT_TRUE(top->GetInteger(0, 3108, &value));
  EXPECT_FALSE(top->GetInteger(1, 3108, &value)) << "no second Top DICT";

  // An escape byte at the end of the data is an operator that cannot be read.
  EXPECT_FALSE(sfntly::MakeRef<cff::Dictionary>(Data("\x8B\x0C").get())->Parse());
}

// ROS is escaped and its key is 12 * 256 + 30 = 3102, so plain key order would put it after
// CharStrings (17). The format requires it to open the Top DICT of a CID-keyed font, which is why
// the serialiser treats it apart.
TEST(CffDict, SerialisedDictionariesPutRosFirstThenAscendingKeys) {
  cff::CffOperatorMap map;
  map[cff::ops::kFDArray] = {cff::kOperandNumber, cff::EncodeDictInteger(0, 1)};
  map[cff::ops::kCharStrings] = {cff::kOperandNumber, cff::EncodeDictInteger(0, 1)};
  EXPECT_EQ(Hex(cff::SerializeDictionary(map).get()), "1D 00 00 00 00 11 1D 00 00 00 00 0C 24");
  map[cff::ops::kRos] = {cff::kOperandArray, Data("\x8B\x8C\x8B")};
  EXPECT_EQ(Hex(cff::SerializeDictionary(map).get()),
            "8B 8C 8B 0C 1E 1D 00 00 00 00 11 1D 00 00 00 00 0C 24");
  // ROS takes 3 operand bytes and 2 for its operator, CharStrings 5 + 1 and FDArray 5 + 2: 5 + 6 +
  // 7 = 18. The computed size has to agree with what SerializeDictionary writes above.
  EXPECT_EQ(cff::ComputeDictionarySize(map), 18);
  EXPECT_TRUE(cff::SetDictIntegerPair(map, cff::ops::kRos, 1, 2, 0));
  // The setters replace operands and do not add operators. Private is not in the map, so the call
  // reports failure.
  EXPECT_FALSE(cff::SetDictInteger(map, cff::ops::kPrivate, 1, 0)) << "only operators already there";
}

TEST(CffIndex, SizesAndReadsCheckEveryOffset) {
  std::vector<Ptr<ReadableFontData>> three(3, Data(std::string(100, 'x')));
  int32_t offSize = 0;
  // Three elements of 100 bytes put the last offset at 301, which does not fit one byte, so the
  // offset size becomes 2. The total is 2 for the count, 1 for the offset size, 4 * 2 for the
  // offsets and 300 for the data: 311.
  EXPECT_EQ(cff::ComputeIndexSize(three, &offSize), 311);
  EXPECT_EQ(offSize, 2);
  // An empty INDEX is its two-byte count alone, without an offset size or offsets. A null element
  // is an error and not an empty element, so the next call returns -1.
  EXPECT_EQ(cff::ComputeIndexSize({}, &offSize), 2);
  EXPECT_EQ(cff::ComputeIndexSize({nullptr}, &offSize), -1);

  // count 3, offSize 1, offsets 1 3 2 4: element 1 decreases.
  const std::string index = std::string("\x00\x03\x01\x01\x03\x02\x04", 7) + "abc";
  Ptr<ReadableFontData> read = cff::ReadIndexAt(Data(index).get(), 0);
  ASSERT_TRUE(read);
  // The length comes from the last offset: 2 + 1 + 4 offset bytes, then 4 - 1 = 3 bytes of data.
  EXPECT_EQ(read->Length(), 10);
  cff::CffIndexView view(read.get());
  // ReadIndexAt accepted this INDEX even though an inner offset decreases, so such damage has to
  // be caught when an element is fetched. Element 0 spans offsets 1 to 3 ("ab"), element 1 would
  // run from 3 back to 2 and gives null, and element 2 spans 2 to 4 ("bc"), overlapping the first.
  EXPECT_EQ(Bytes(cff::GetIndexElement(view, 0).get()), "ab");
  EXPECT_FALSE(cff::GetIndexElement(view, 1));
  EXPECT_EQ(Bytes(cff::GetIndexElement(view, 2).get()), "bc");
  EXPECT_FALSE(cff::GetIndexElement(view, 3));
  EXPECT_FALSE(cff::GetIndexElement(cff::CffIndexView(Data(std::string("\0\0", 2)).get()), 0));

  struct Bad {
    const char* what;
    std::string bytes;
  } bad[] = {
      {"last offset below the first", std::string("\x00\x01\x01\x03\x02", 5) + "xx"},
      {"first offset not 1", std::string("\x00\x01\x01\x02\x03", 5) + "xx"},
      {"data area past the end", std::string("\x00\x01\x01\x01\x09", 5) + "xx"},
      {"offSize 5", std::string("\x00\x01\x05", 3) + std::string(10, '\x01')},
      {"offsets past the end", std::string("\x00\x02\x04\x00\x00\x00\x01", 7)},
      {"one byte", std::string("\x00", 1)},
  };
  // These are refused when the INDEX is read, before an element is asked for. For example, a last
  // offset of 9 claims 8 bytes of data where 2 follow, and two elements with offset size 4 need 3
  // * 4 = 12 offset bytes where 4 are left.
  for (const Bad& b : bad) EXPECT_FALSE(cff::ReadIndexAt(Data(b.bytes).get(), 0)) << b.what;
  // Cut to 32 bits this offset would be 0, where a valid INDEX starts, so the call would succeed
  // if the position were narrowed before the check.
  EXPECT_FALSE(cff::ReadIndexAt(Data(index).get(), int64_t{1} << 32)) << "an offset past 2^32";
}

// A fixture with one field patched.
struct Patched {
  std::string bytes;
  // The member hides the free function of the same name, so the call inside has to be qualified
  // with :: to reach it. The table itself is dropped and the result code is what remains.
  cff::CffParseResult Parse() const {
    cff::CffParseResult result;
    ::Parse(bytes, &result);
    return result;
  }
};

// Position of the operand of a 5-byte Top DICT offset followed by op.
size_t LongOperandOf(const std::string& bytes, const std::string& op) {
  // Finds the 1D byte with op right behind its four operand bytes and returns the place of the
  // first of those four, so a match at 20 gives 21. Trying just the first 200 positions keeps
  // chance matches deep in the glyph data out. Without a match the result is npos, and callers use
  // the value unchecked.
  for (size_t i = 0; i + 5 + op.size() <= bytes.size() && i < 200; ++i) {
    if (bytes[i] == '\x1D' && bytes.compare(i + 5, op.size(), op) == 0) return i + 1;
  }
  return std::string::npos;
}

void PutLong(std::string& bytes, size_t at, uint32_t v) {
  // Big-endian, as the format stores numbers: the first byte written is the top one, v >> 24, and
  // the last is v >> 0. The four bytes have to exist already.
  for (int i = 0; i < 4; ++i) bytes[at + static_cast<size_t>(i)] = static_cast<char>(v >> (24 - 8 * i));
}

uint32_t GetLong(const std::string& bytes, size_t at) {
  uint32_t v = 0;
  // The cast to uint8_t matters where char is signed: a byte such as 0xF0 would otherwise be
  // sign-extended and set all the higher bits of the sum.
  for (int i = 0; i < 4; ++i) v = v << 8 | static_cast<uint8_t>(bytes[at + static_cast<size_t>(i)]);
  return v;
}

// Each case damages one thing in a fixture that parses, and the expected code names the structure
// at fault, so a parser that fails in a different step is noticed too.
TEST(CffParse, BrokenProgramsGiveTheStepThatFailed) {
  const std::string cid = ReadFileBytes(kCidCff), name = ReadFileBytes(kNameCff);
  ASSERT_FALSE(cid.empty());
  ASSERT_FALSE(name.empty());
  cff::CffParseResult result;
  Ptr<cff::Table> table = Parse(cid, &result);
  ASSERT_EQ(result, cff::kCffParsed);
  // The places of FDSelect (12 37) and CharStrings (17) are read from the Top DICT, so the patches
  // below follow the fixture if its layout changes.
  const size_t fdselect = GetLong(cid, LongOperandOf(cid, "\x0C\x25"));
  const size_t charStrings = GetLong(cid, LongOperandOf(cid, "\x11"));

  struct Case {
    const char* what;
    std::string bytes;
    cff::CffParseResult result;
  };
  std::vector<Case> cases = {
      {"three-byte header", cid.substr(0, 3), cff::kCffBadHeader},
      {"major version 2", "\x02" + cid.substr(1), cff::kCffBadHeader},
      {"header size 3", cid.substr(0, 2) + "\x03" + cid.substr(3), cff::kCffBadHeader},
      {"two fonts in the Name INDEX", cid.substr(0, 5) + "\x02" + cid.substr(6), cff::kCffBadNameIndex},
      {"no data", "", cff::kCffBadHeader},
  };
  // Overwrites bytes without changing the length. Inserting or removing some would shift what
  // follows and break the offsets of other structures, so a case would fail for the wrong reason.
  auto patch = [&](const char* what, size_t at, const std::string& with, cff::CffParseResult r,
                   const std::string& source) {
    std::string bytes = source;
    bytes.replace(at, with.size(), with);
    cases.push_back({what, bytes, r});
  };
  // FDSelect format 3 of the fixture: 8 ranges of one glyph, sentinel 8.
  patch("sentinel one less than the glyph count", fdselect + 3 + 3 * 8, std::string("\x00\x07", 2),
        cff::kCffBadFDSelect, cid);
  // Format 3 is one format byte, a two-byte range count, then three bytes per range: first glyph
  // (2) and Font DICT (1). So + 3 + 3 is the first glyph of range 1, which now equals that of
  // range 0.
  patch("two ranges with one first glyph", fdselect + 3 + 3, std::string("\x00\x00", 2), cff::kCffBadFDSelect, cid);
  // Skipping the 3 header bytes, 4 ranges and the first glyph of range 4 lands on its Font DICT
  // byte. The FDArray has 6 entries, 0 to 5, so 6 is the smallest bad index.
  patch("a Font DICT past the FDArray", fdselect + 5 + 3 * 4, "\x06", cff::kCffBadFDSelect, cid);
  // FontBBox (5) turned into Encoding (16): a CID-keyed font has none.
  const size_t bbox = cid.find("\xFA\x18\x05") + 2;  // ... 900 FontBBox
  patch("an Encoding in a CID-keyed font", bbox, "\x10", cff::kCffBadEncoding, cid);
  // FDArray (12 36) turned into UIDBase (12 35): FDSelect alone is no CID font.
  patch("FDSelect without FDArray", LongOperandOf(cid, "\x0C\x24") + 4, "\x0C\x23", cff::kCffBadFDSelect, cid);
  // The + 3 passes the two-byte count and the offset size, and lands on the first offset, which
  // has to be 1 in a valid INDEX.
  patch("CharStrings first offset 2", charStrings + 3, "\x02", cff::kCffBadCharStrings, cid);
  patch("CharStrings past the end", LongOperandOf(cid, "\x11"), std::string("\x7F\xFF\xFF\xF0", 4),
        cff::kCffBadCharStrings, cid);
  // The Private DICT's Subrs (19) pushed towards 2^31: offset + Subrs must not
  // wrap.
  {
    std::string bytes = name;
    // The Private operator (18) takes a size and then an offset. The operand next to the operator
    // is the offset, which is the one this search finds.
    const size_t privateAt = GetLong(name, LongOperandOf(name, "\x12"));
    // The search runs on the program cut at the Private DICT, so adding privateAt turns the hit
    // back into a position in the whole program.
    const size_t at = LongOperandOf(name.substr(privateAt), "\x13") + privateAt;
    // This is the largest signed 32-bit value. The parser adds the Private DICT's own offset to
    // it, and a 32-bit sum would wrap below zero and get past a check against the end of the data.
    PutLong(bytes, at, 0x7FFFFFFF);
    cases.push_back({"Subrs near 2^31", bytes, cff::kCffBadLocalSubrIndex});
    // Read as a signed operand this is -2^31, which would place the subroutines far before the
    // Private DICT.
    PutLong(bytes, at, 0x80000000u);
    cases.push_back({"Subrs negative", bytes, cff::kCffBadLocalSubrIndex});
  }
  for (const Case& c : cases) EXPECT_EQ(Patched{c.bytes}.Parse(), c.result) << c.what;
}

TEST(CffParse, EntriesHoldWhatTheProgramSays) {
  cff::CffParseResult result;
  Ptr<cff::Table> cid = Parse(ReadFileBytes(kCidCff), &result);
  ASSERT_EQ(result, cff::kCffParsed);
  EXPECT_TRUE(cid->cid_keyed());
  EXPECT_EQ(cid->glyph_count(), 8);
  auto* charset = cid->GetEntry<cff::Charsets>(cff::kCharsetsKind);
  ASSERT_TRUE(charset);
  // The CIDs are ten times the glyph ids, so a mix-up between glyph id and CID shows in every
  // glyph but 0. Later tests build on this.
  EXPECT_EQ(charset->GetSids(), (std::vector<uint16_t>{0, 10, 20, 30, 40, 50, 60, 70}));
  auto* select = cid->GetEntry<cff::FDSelect>(cff::kFDSelectKind);
  ASSERT_TRUE(select);
  EXPECT_EQ(select->format(), 3);
  // One Font DICT index per glyph: glyphs 0 and 3 share 2, glyphs 2 and 5 share 5. The subset
  // tests below work out their expected values from this row.
  EXPECT_EQ(select->GetFdIndices(), (std::vector<uint8_t>{2, 0, 5, 2, 1, 5, 3, 4}));
  auto* external = cid->GetEntry<cff::FDArrayExternalData>(cff::kFDArrayExternalDataKind);
  ASSERT_TRUE(external);
  ASSERT_EQ(external->records().size(), 6u);
  // A record is contiguous when its Local Subrs directly follow its Private DICT. Font DICT 5 is
  // the one that has a gap between them, which the builder test needs.
  for (size_t fd = 0; fd < 6; ++fd) EXPECT_EQ(external->records()[fd].contiguous, fd != 5) << fd;

  Ptr<cff::Table> name = Parse(ReadFileBytes(kNameCff), &result);
  ASSERT_EQ(result, cff::kCffParsed);
  EXPECT_FALSE(name->cid_keyed());
  auto* iso = name->GetEntry<cff::Charsets>(cff::kCharsetsKind);
  ASSERT_TRUE(iso);
  EXPECT_TRUE(iso->predefined());
  // In predefined charset 0 the SID equals the glyph id, so the list counts up from 0 without any
  // charset bytes in the program.
  EXPECT_EQ(iso->GetSids(), (std::vector<uint16_t>{0, 1, 2, 3, 4, 5}));
  auto* encoding = name->GetEntry<cff::Encodings>(cff::kEncodingsKind);
  ASSERT_TRUE(encoding);
  EXPECT_TRUE(encoding->supplement());
  EXPECT_EQ(encoding->codes(), (std::vector<uint8_t>{0, 65, 66, 67, 68, 69}));
  // Supplements give further codes to glyphs by name: code 200 goes to SID 34 and 201 to SID 35,
  // on top of the one code per glyph in the list above.
  EXPECT_EQ(encoding->supplements(), (std::map<uint8_t, uint16_t>{{200, 34}, {201, 35}}));
  EXPECT_TRUE(name->HasEntry(cff::kLocalSubrIndexKind));

  // Predefined charsets cover 229, 166 and 87 glyphs.
  EXPECT_EQ(cff::Charsets::Predefined(0, 229)->format(), 0);
  // One glyph more than the charset covers gives the format kNone and not a shortened list. The
  // check on charset 2 uses its full 87 glyphs and looks at the SID of the last.
  EXPECT_EQ(cff::Charsets::Predefined(0, 230)->format(), cff::Charsets::kNone);
  EXPECT_EQ(cff::Charsets::Predefined(1, 167)->format(), cff::Charsets::kNone);
  EXPECT_EQ(cff::Charsets::Predefined(2, 87)->GetSids().back(), 346);
}

// A CharStrings INDEX of n glyphs whose charstring g is the byte 'a' + g.
Ptr<ReadableFontData> CharStrings(int n) {
  std::vector<Ptr<ReadableFontData>> elements;
  // For large n the cast cuts 'a' + g to one byte, so contents repeat. The test with 1300 elements
  // looks at element 5, still a plain "f".
  for (int g = 0; g < n; ++g) elements.push_back(Data(std::string(1, static_cast<char>('a' + g))));
  const int32_t size = cff::ComputeIndexSize(elements, nullptr);
  Ptr<sfntly::WritableFontData> out = sfntly::WritableFontData::CreateWritableFontData(size);
  // The size worked out beforehand and the number of bytes written have to agree, or the buffer
  // allocated from the first would be too short or padded.
  EXPECT_EQ(cff::WriteIndex(elements, out.get(), 0), size);
  return Ptr<ReadableFontData>(out.get());
}

// An element that cannot be read and an empty one both come out as an empty string, so this helper
// cannot tell them apart.
std::vector<std::string> Elements(const ReadableFontData* index) {
  cff::CffIndexView view(const_cast<ReadableFontData*>(index));
  std::vector<std::string> out;
  for (int32_t i = 0; i < view.count; ++i) out.push_back(Bytes(cff::GetIndexElement(view, i).get()));
  return out;
}

TEST(CffBuilders, RebuildsKeepOrRenumberTheGlyphs) {
  for (uint8_t renumber : {0, 1}) {
    SCOPED_TRACE(renumber);
    Ptr<cff::CharStringsIndexBuilder> charStrings = sfntly::MakeRef<cff::CharStringsIndexBuilder>(nullptr);
    charStrings->set_renumber_glyphs(renumber);
    charStrings->SetSourceData(CharStrings(8).get());
    EXPECT_FALSE(charStrings->Rebuild({3, 5})) << "no .notdef";
    EXPECT_FALSE(charStrings->Rebuild({0, 8})) << "past the glyph count";
    ASSERT_TRUE(charStrings->Rebuild({0, 5}));
    if (renumber) {
      EXPECT_EQ(Elements(charStrings->built()), (std::vector<std::string>{"a", "f"}));
      EXPECT_EQ(charStrings->GetGlyphMap(), (std::map<int32_t, int32_t>{{0, 0}, {5, 1}}));
    } else {
      EXPECT_EQ(Elements(charStrings->built()), (std::vector<std::string>{"a", "\x0E", "\x0E", "\x0E", "\x0E", "f"}));
      EXPECT_EQ(charStrings->GetGlyphMap(), (std::map<int32_t, int32_t>{{0, 0}, {5, 5}}));
    }
    EXPECT_EQ(charStrings->SizeToSerialize(), charStrings->built()->Length());

    Ptr<cff::CharsetsBuilder> charset = sfntly::MakeRef<cff::CharsetsBuilder>(nullptr);
    charset->set_renumber_glyphs(renumber);
    charset->SetSids({0, 10, 20, 30, 40, 50});
    ASSERT_TRUE(charset->Rebuild({0, 2, 5}));
    EXPECT_EQ(Hex(charset->built()), renumber ? "00 00 14 00 32" : "00 00 0A 00 14 00 1E 00 28 00 32");

    // Glyphs in Font DICTs 3 and 7 only: they become 0 and 1.
    Ptr<cff::FDSelectBuilder> select = sfntly::MakeRef<cff::FDSelectBuilder>(nullptr);
    select->set_renumber_glyphs(renumber);
    // With ids kept, glyph 1 (not kept) takes glyph 0's Font DICT, not its own.
    select->SetFdIndices({3, 5, 7, 3, 5});
    EXPECT_FALSE(select->Rebuild({1, 2}));
    ASSERT_TRUE(select->Rebuild({0, 2, 3}));
    EXPECT_EQ(Hex(select->built()), renumber ? "00 00 01 00" : "00 00 00 01 00");
    EXPECT_EQ(select->used_fds(), (std::set<uint8_t>{3, 7}));
  }

  // Long runs take the range formats: charset 2, FDSelect 3.
  Ptr<cff::CharsetsBuilder> charset = sfntly::MakeRef<cff::CharsetsBuilder>(nullptr);
  std::vector<uint16_t> cids(100);
  for (uint16_t g = 0; g < 100; ++g) cids[g] = g;
  charset->SetSids(cids);
  ASSERT_TRUE(charset->Rebuild({0, 60, 99}));
  EXPECT_EQ(Hex(charset->built()), "02 00 01 00 62");
  Ptr<cff::FDSelectBuilder> select = sfntly::MakeRef<cff::FDSelectBuilder>(nullptr);
  std::vector<uint8_t> fds(40, 4);
  fds[39] = 9;
  select->SetFdIndices(fds);
  ASSERT_TRUE(select->Rebuild({0, 39}));
  EXPECT_EQ(Hex(select->built()), "03 00 02 00 00 00 00 27 01 00 28");
}

TEST(CffBuilders, FontDictsAndTheirPrivateDataFollowTheKeptSet) {
  cff::CffParseResult result;
  Ptr<cff::Table> table = Parse(ReadFileBytes(kCidCff), &result);
  ASSERT_EQ(result, cff::kCffParsed);
  auto* array = table->GetEntry(cff::kFDArrayKind);
  auto* external = table->GetEntry<cff::FDArrayExternalData>(cff::kFDArrayExternalDataKind);
  Ptr<cff::FDArrayBuilder> fonts = sfntly::MakeRef<cff::FDArrayBuilder>(array->ReadFontData());
  ASSERT_TRUE(fonts->Rebuild({3, 5}));
  ASSERT_EQ(fonts->GetDictionaryCount(), 2);
  Ptr<cff::FDArrayBuilder> all = sfntly::MakeRef<cff::FDArrayBuilder>(array->ReadFontData());
  ASSERT_TRUE(all->Rebuild({0, 1, 2, 3, 4, 5}));
  EXPECT_EQ(Hex(cff::SerializeDictionary(fonts->dictionaries()[1]).get()),
            Hex(cff::SerializeDictionary(all->dictionaries()[5]).get()));

  // FD 5's Local Subrs lie past a gap: its Private DICT is rewritten so
  // that they follow it.
  std::vector<cff::CffFontDictRecord> records = external->records();
  for (cff::CffFontDictRecord& r : records) EXPECT_TRUE(cff::PlaceSubrsAfterPrivateDict(r));
  EXPECT_EQ(records[3].privateDict, external->records()[3].privateDict) << "contiguous: unchanged";
  Ptr<cff::Dictionary> rewritten = sfntly::MakeRef<cff::Dictionary>(records[5].privateDict.get());
  ASSERT_TRUE(rewritten->Parse());
  int32_t subrs = 0;
  ASSERT_TRUE(rewritten->GetInteger(cff::ops::kSubrs, &subrs));
  EXPECT_EQ(subrs, records[5].privateDict->Length());
  // An operand left after the last operator, which fontTools refuses, goes.
  cff::CffFontDictRecord trailing = external->records()[3];
  const std::string clean = Bytes(trailing.privateDict.get());
  trailing.privateDict = Data(clean + "\x8B");
  ASSERT_TRUE(cff::PlaceSubrsAfterPrivateDict(trailing));
  Ptr<cff::Dictionary> kept = sfntly::MakeRef<cff::Dictionary>(trailing.privateDict.get());
  ASSERT_TRUE(kept->Parse());
  EXPECT_EQ(cff::ComputeDictionarySize(kept->operators()), trailing.privateDict->Length());
  ASSERT_TRUE(kept->GetInteger(cff::ops::kSubrs, &subrs));
  EXPECT_EQ(subrs, trailing.privateDict->Length());

  Ptr<cff::FDArrayExternalDataBuilder> data = sfntly::MakeRef<cff::FDArrayExternalDataBuilder>(nullptr);
  data->SetFontDictRecords(records);
  ASSERT_TRUE(data->Rebuild({3, 5}));
  const int32_t private3 = records[3].privateDict->Length(), subrs3 = records[3].localSubrs->Length();
  EXPECT_EQ(data->placements(), (std::vector<std::pair<int32_t, int32_t>>{
                                    {private3, 0}, {records[5].privateDict->Length(), private3 + subrs3}}));
  EXPECT_EQ(data->SizeToSerialize(), private3 + subrs3 + records[5].privateDict->Length() +
                                         records[5].localSubrs->Length());
  EXPECT_FALSE(data->Rebuild({}));
}

TEST(CffTableBuilder, BuildersByKindAndTheEmptyAndBrokenPrograms) {
  Ptr<cff::TableBuilder> builder = cff::CreateCffTableBuilder(sfntly::Header{sfntly::tags::kCff}, nullptr);
  EXPECT_EQ(builder->GetEntryBuilder(12), nullptr);
  EXPECT_EQ(builder->GetEntryBuilder(14), nullptr);
  // Asking for a builder without giving data is a plain lookup: it returns null and does not
  // create an entry.
  EXPECT_FALSE(builder->HasEntry(12));
  u8* out = nullptr;
  int32_t size = -1;
  // A builder with no entries succeeds and sets the size to 0; the -1 before it shows that the
  // size was written.
  EXPECT_TRUE(builder->SerializeToBuffer(&out, &size));
  EXPECT_EQ(size, 0);
  std::free(out);

  // Replacing a builder releases the old one once: only this reference is
  // left.
  Ptr<cff::EntryBuilder> old(builder->GetEntryBuilder(cff::kStringIndexKind, Data("\0\0").get()));
  builder->GetEntryBuilder(cff::kStringIndexKind, Data("\0\0").get());
  // AddRef returns the new count, so 2 means one reference was left, the one held here. A higher
  // number would be a leak in the replacement, and the Release below takes the extra reference
  // back.
  EXPECT_EQ(old->AddRef(), 2u);
  old->Release();

  // The five opening builders, no offsets: written in order, the Top DICT
  // INDEX unchanged; an FDArray without its external data fails.
  const std::string name = ReadFileBytes(kNameCff);
  cff::CffParseResult result;
  Ptr<cff::Table> table = Parse(name, &result);
  ASSERT_EQ(result, cff::kCffParsed);
  // The expected bytes are the five source entries joined in order of kind. With no offset
  // operators set, there is no offset to patch and the output has to match them byte for byte.
  std::string expected;
  for (int32_t kind = 0; kind <= 4; ++kind) {
    ASSERT_TRUE(builder->GetEntryBuilder(kind, table->GetEntry(kind)->ReadFontData()));
    expected += Bytes(table->GetEntry(kind)->ReadFontData());
  }
  out = nullptr;
  ASSERT_TRUE(builder->SerializeToBuffer(&out, &size));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(out), static_cast<size_t>(size)), expected);
  std::free(out);
  // The Top DICT INDEX stands here because it is a well-formed INDEX of dictionaries, so the
  // failure comes from the external data the FDArray lacks and not from its bytes.
  builder->GetEntryBuilder(cff::kFDArrayKind, table->GetEntry(cff::kTopDictIndexKind)->ReadFontData());
  builder->SetOffsetOperators({{{1, cff::kFDArrayKind}, {cff::ops::kFDArray, cff::kFDArrayKind}}});
  out = nullptr;
  EXPECT_FALSE(builder->SerializeToBuffer(&out, &size));
  // On failure the caller gets no buffer, so there is nothing to free.
  EXPECT_EQ(out, nullptr);
}

TEST(CffTableBuilder, TheKitBuildsCffTablesThroughTheModule) {
  // Has to come before the calls below: they expect the kit's own factory and font loader to
  // produce this module's classes for the tag.
  cff::RegisterCffTableBuilder();
  const std::string bytes = ReadFileBytes(kNameCff);
  sfntly::Header header{sfntly::tags::kCff};
  Ptr<sfntly::Table::Builder> builder = sfntly::CreateTableBuilderByTag(header, Data(bytes).get());
  ASSERT_TRUE(dynamic_cast<cff::TableBuilder*>(builder.get()));
  Ptr<sfntly::Table> table = builder->Build();
  auto* parsed = dynamic_cast<cff::Table*>(table.get());
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->glyph_count(), 6);
  // Data that does not parse makes Build return null, so users of the factory have to check the
  // table before using it.
  EXPECT_FALSE(sfntly::CreateTableBuilderByTag(header, Data("junk").get())->Build()) << "does not parse";

  std::string program = ReadFileBytes(kNotoCjkPath);
  sfntly::MemoryInputStream in(reinterpret_cast<const uint8_t*>(program.data()), program.size());
  std::vector<Ptr<sfntly::Font>> fonts;
  ASSERT_TRUE(sfntly::FontFactory::GetInstance()->LoadFonts(&in, &fonts));
  Ptr<cff::Table> noto = fonts[2]->GetTable<cff::Table>(sfntly::tags::kCff);
  ASSERT_TRUE(noto);
  EXPECT_TRUE(noto->cid_keyed());
  // This is the largest count a 16-bit INDEX can state, so a loop or product in the parser that
  // used too narrow a type would show here.
  EXPECT_EQ(noto->glyph_count(), 65535);
}

// fontTools' verdict on a bare CFF subset (check_cff_subset.py).
std::string CheckWithFontTools(const std::string& source, int face, const std::string& subset,
                               const std::vector<std::pair<u32, u32>>& kept, bool renumbered) {
  // The directory has to outlive the command, as the script reads the subset from it.
  ztp_test::TempDir dir;
  ztp_test::WriteFileBytes(dir.File("subset.cff"), subset);
  std::string pairs;
  // Pairs are joined as old:new, so a renumbered subset of glyphs 0 and 5 is passed as "0:0,5:1".
  // The script's output is returned whole and callers compare it with "OK", so a failure shows the
  // script's message.
  for (auto [o, n] : kept) pairs += (pairs.empty() ? "" : ",") + std::to_string(o) + ":" + std::to_string(n);
  return RunCommand("/usr/bin/python3 " + Quote(std::string(ZTP_FONT_SCRIPTS) + "/check_cff_subset.py") + " " +
                    Quote(source) + " " + std::to_string(face) + " " + Quote(dir.File("subset.cff")) + " " + pairs +
                    (renumbered ? " --renumbered" : ""))
      .output;
}

// What FreeType loads a glyph of a program by: its id, or its CID in a bare
// CID-keyed program.
std::vector<unsigned> LoadIds(const std::string& program, const std::vector<unsigned>& glyphs, bool byCid) {
  // With byCid, glyph 3 of the CID fixture becomes 30. A glyph beyond the charset gives 0xFFFF,
  // which keeps the list the same length as the input, so the renders can still be paired by
  // position.
  if (!byCid) return glyphs;
  cff::CffParseResult result;
  Ptr<cff::Table> table = Parse(program, &result);
  auto* charset = table->GetEntry<cff::Charsets>(cff::kCharsetsKind);
  std::vector<unsigned> ids;
  for (unsigned g : glyphs) ids.push_back(charset && g < charset->GetSids().size() ? charset->GetSids()[g] : 0xFFFF);
  return ids;
}

TEST(CffSubset, RealFontsAndFixturesKeepEveryUsedGlyph) {
  struct Case {
    std::string path;
    int face;
    std::u32string text;  // for the fonts with a cmap
    std::vector<u32> glyphs;  // for the bare programs
  } cases[] = {
      {kNotoCjkPath, 0, U"\u6F22\u5B57\u304B\u306A\u30AB\u30CA\uD55C\uAD6D\uC5B4\u9F98\u4E00ABC", {}},
      {kNotoCjkPath, 3, U"\u5B57\u9F98\u3042", {}},
      {kNimbusSansPath, 0, U"Hello, \u00C5str\u00F6m! \u00E6\u0153", {}},
      {kNimbusRomanPath, 0, U"Quartz \u00C6r\u00F8sk\u00F8bing", {}},
      {kCidOtf, 0, U"\u4E01\u4E03\u4E05", {}},
      {kCidCff, 0, U"", {7, 3, 5}},
      {kNameCff, 0, U"", {1, 3, 4}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path + " face " + std::to_string(c.face));
    const std::string program = ReadFileBytes(c.path);
    ASSERT_FALSE(program.empty());
    // Decides two things below: where the glyph list comes from and whether the source is drawn by
    // glyph id or by CID.
    const bool bare = !IsSfntData(reinterpret_cast<const u8*>(program.data()), static_cast<u32>(program.size()));
    std::vector<u32> glyphs = c.glyphs;
    if (!bare) {
      for (unsigned g : ztp_test::GlyphsOfText(program, c.face, c.text)) glyphs.push_back(g);
    }
    const std::string sourceCff = bare ? program : CffTableOf(c.path, c.face);
    cff::CffParseResult result;
    const bool cid = Parse(sourceCff, &result)->cid_keyed();
    ASSERT_EQ(result, cff::kCffParsed);

    for (u8 renumber : {0, 1}) {
      SCOPED_TRACE(renumber ? "renumbered" : "ids kept");
      Subset subset = MakeSubset(program, c.face, glyphs, renumber);
      ASSERT_GT(subset.result, 0) << glyphs.size() << " glyphs";
      const std::string bytes = subset.bytes();
      // The set sorts the glyphs and removes duplicates, and .notdef is added because a subset
      // contains it whether or not it was asked for.
      std::set<u32> kept(glyphs.begin(), glyphs.end());
      kept.insert(0);
      std::vector<std::pair<u32, u32>> pairs;
      std::vector<unsigned> oldIds, newIds;
      u32 next = 0;
      for (u32 g : kept) {
        // Renumbering follows ascending source ids and not the order of the request: for 7, 3, 5
        // the kept set is 0, 3, 5, 7, so 3 becomes 1, 5 becomes 2 and 7 becomes 3.
        const u32 n = renumber ? next++ : g;
        pairs.emplace_back(g, n);
        oldIds.push_back(g);
        newIds.push_back(n);
      }
      // The map runs in request order, so each glyph is looked up by its rank in the sorted set.
      // For 7, 3, 5 renumbered the expected map is 3, 1, 2.
      for (size_t i = 0; i < glyphs.size(); ++i) EXPECT_EQ(subset.map[i], pairs[static_cast<size_t>(std::distance(kept.begin(), kept.find(glyphs[i])))].second);
      EXPECT_EQ(CheckWithFontTools(c.path, c.face, bytes, pairs, renumber), "OK\n");

      // FreeType: the bare subset opens and draws each kept glyph as the
      // source does (a bare CID-keyed program is indexed by CID).
      ASSERT_TRUE(ztp_test::OpenFace(bytes, 0).opened);
      std::vector<ztp_test::GlyphRender> before =
          ztp_test::RenderGlyphs(program, c.face, LoadIds(program, oldIds, bare && cid));
      // The subset is a bare program even when the source was an OpenType font, so here being
      // CID-keyed is enough to load by CID, while the source must be bare as well.
      std::vector<ztp_test::GlyphRender> after = ztp_test::RenderGlyphs(bytes, 0, LoadIds(bytes, newIds, cid));
      for (size_t i = 0; i < kept.size(); ++i) {
        EXPECT_TRUE(after[i].loaded) << "glyph " << oldIds[i];
        // The source's own advance comes from hmtx; the bare program's from
        // its charstrings.
        after[i].advance = before[i].advance;
        EXPECT_EQ(after[i], before[i]) << "glyph " << oldIds[i];
      }
    }
  }
}

TEST(CffSubset, KeptGlyphsAndFontDictsOfTheFixture) {
  const std::string cid = ReadFileBytes(kCidCff);
  // (7, 3) keeps 0, 3, 7: eight glyphs, the map gives 7 and 3.
  Subset ids = MakeSubset(cid, 0, {7, 3}, 0);
  ASSERT_GT(ids.result, 0);
  EXPECT_EQ(ids.map, (std::vector<u32>{7, 3}));
  cff::CffParseResult result;
  Ptr<cff::Table> kept = Parse(ids.bytes(), &result);
  ASSERT_EQ(result, cff::kCffParsed);
  EXPECT_EQ(kept->glyph_count(), 8);

  // Glyphs 0, 2, 3, 5 use Font DICTs 2 and 5 only: they become 0 and 1.
  Subset renumbered = MakeSubset(cid, 0, {2, 3, 5, 99}, 1);
  ASSERT_GT(renumbered.result, 0);
  EXPECT_EQ(renumbered.map, (std::vector<u32>{1, 2, 3, static_cast<u32>(-4)}));
  Ptr<cff::Table> two = Parse(renumbered.bytes(), &result);
  ASSERT_EQ(result, cff::kCffParsed);
  EXPECT_EQ(static_cast<cff::IndexEntry*>(two->GetEntry(cff::kFDArrayKind))->view().count, 2);
  EXPECT_EQ(two->GetEntry<cff::FDSelect>(cff::kFDSelectKind)->GetFdIndices(), (std::vector<uint8_t>{0, 1, 0, 1}));
  EXPECT_EQ(two->GetEntry<cff::Charsets>(cff::kCharsetsKind)->GetSids(), (std::vector<uint16_t>{0, 20, 30, 50}));

  // A glyph whose FDSelect entry names Font DICT 255 of 6: the program is
  // refused, and no subset names a Font DICT it lacks.
  std::string damaged = cid;
  cff::CffParseResult parsed;
  int32_t select = 0;
  ASSERT_TRUE(Parse(cid, &parsed)->top_dictionary()->GetInteger(3109, &select));
  ASSERT_EQ(damaged[static_cast<size_t>(select)], '\x03') << "format 3";
  damaged[static_cast<size_t>(select) + 3 + 3 * 1 + 2] = '\xFF';  // glyph 1's range
  for (u8 renumber : {0, 1}) {
    Subset refused = MakeSubset(damaged, 0, {1, 3}, renumber);
    EXPECT_EQ(refused.result, 0);
    EXPECT_EQ(refused.buffer, nullptr);
  }

  // Nothing inside the font: nothing produced.
  std::vector<u32> outside = {8, 1000, 70000};
  Subset none = MakeSubset(cid, 0, outside, 0);
  EXPECT_EQ(none.result, 0);
  EXPECT_EQ(none.buffer, nullptr);
}

TEST(CffSubset, ASeacIsWrittenAsTheOutlineItDraws) {
  // Agrave (1) is a seac of A (2) and grave (3), Aacute (4) one of A and
  // acute (5), whose hints and subroutines it draws through; the codes name
  // them in the standard encoding, which a program under a CIDFont lacks.
  // Each seac is written as its plain outline, so the subset holds no seac
  // (the fontTools check), and the base and accent glyphs stay only when
  // asked for, with the subroutines only they call.
  const std::string program = ReadFileBytes(kSeacOtf);
  ASSERT_EQ(ztp_test::GlyphsOfText(program, 0, U"\u00C0\u00C1\u00B4"), (std::vector<unsigned>{1, 4, 5}));
  struct Case {
    std::vector<u32> glyphs;
    std::vector<std::pair<u32, u32>> renumbered;  // old -> new; with ids kept, old -> old
    bool subrs;                                    // acute's subroutines are in use
  };
  const Case cases[] = {
      {{1}, {{0, 0}, {1, 1}}, false},
      {{4}, {{0, 0}, {4, 1}}, false},
      {{1, 2, 4}, {{0, 0}, {1, 1}, {2, 2}, {4, 3}}, false},
      {{4, 5}, {{0, 0}, {4, 1}, {5, 2}}, true},
  };
  for (const Case& c : cases) {
    for (u8 renumber : {0, 1}) {
      SCOPED_TRACE(::testing::Message() << c.glyphs.back() << (renumber ? " renumbered" : " ids kept"));
      Subset subset = MakeSubset(program, 0, c.glyphs, renumber);
      ASSERT_GT(subset.result, 0);
      std::vector<std::pair<u32, u32>> kept = c.renumbered;
      if (!renumber) {
        for (auto& [old, now] : kept) now = old;
      }
      EXPECT_EQ(CheckWithFontTools(kSeacOtf, 0, subset.bytes(), kept, renumber), "OK\n");
      // FreeType draws each glyph from the subset as from the font, hints
      // aside (the plain outlines have none).
      std::vector<unsigned> before, after;
      for (auto [old, now] : kept) before.push_back(old), after.push_back(now);
      std::vector<ztp_test::GlyphRender> source = ztp_test::RenderGlyphs(program, 0, before, 40, false);
      std::vector<ztp_test::GlyphRender> drawn = ztp_test::RenderGlyphs(subset.bytes(), 0, after, 40, false);
      for (size_t i = 0; i < kept.size(); ++i) {
        ASSERT_TRUE(drawn[i].loaded && drawn[i].width > 0) << "glyph " << before[i];
        EXPECT_EQ(drawn[i], source[i]) << "glyph " << before[i];
      }
      cff::CffParseResult parsed;
      Ptr<cff::Table> out = Parse(subset.bytes(), &parsed);
      ASSERT_EQ(parsed, cff::kCffParsed);
      EXPECT_EQ(out->GetEntry<cff::GlobalSubrIndex>(cff::kGlobalSubrIndexKind)->view().count, c.subrs ? 1 : 0);
    }
  }

  // An accent that cannot be read (its rrcurveto made a reserved operator)
  // leaves Aacute a seac, which then keeps A and acute in the subset.
  std::string damaged = program;
  const std::string curveEnd = {'\x77', '\x95', '\x63', '\x95', '\x77', '\x77', '\x08', '\x0e'};
  const size_t at = damaged.find(curveEnd);
  ASSERT_NE(at, std::string::npos);
  ASSERT_EQ(damaged.find(curveEnd, at + 1), std::string::npos);
  damaged[at + 6] = '\x10';
  for (u8 renumber : {0, 1}) {
    Subset subset = MakeSubset(damaged, 0, {4}, renumber);
    ASSERT_GT(subset.result, 0);
    cff::CffParseResult parsed;
    Ptr<cff::Table> out = Parse(subset.bytes(), &parsed);
    ASSERT_EQ(parsed, cff::kCffParsed);
    EXPECT_EQ(out->glyph_count(), renumber ? 4 : 6);  // .notdef, A, Aacute, acute
  }
}

// The offset operators of a Top DICT, by operator, in the order of their
// values.
std::map<uint32_t, std::string> StructureOrder(const cff::Table& table) {
  // The map is keyed by offset, so walking it gives the structures in file order. Two structures
  // at one offset share a key and count once, which the shared-offset test makes use of.
  std::map<uint32_t, std::string> order;
  const cff::Dictionary* top = table.top_dictionary();
  const std::pair<uint16_t, const char*> ops[] = {
      {15, "charset"}, {16, "Encoding"}, {17, "CharStrings"}, {3108, "FDArray"}, {3109, "FDSelect"}};
  for (auto [op, name] : ops) {
    int32_t v = 0;
    // Small values are not offsets: charsets 0 to 2 and Encodings 0 and 1 are predefined and take
    // no bytes in the program. Operators that are absent are skipped.
    if (top->GetInteger(op, &v) && v > 2) order[static_cast<uint32_t>(v)] = name;
  }
  int32_t size = 0, offset = 0;
  if (top->GetIntegerPair(18, &size, &offset)) order[static_cast<uint32_t>(offset)] = "Private";
  return order;
}

// Drops the offsets, which differ between source and subset, and leaves the order to compare.
std::vector<std::string> Values(const std::map<uint32_t, std::string>& m) {
  std::vector<std::string> v;
  for (const auto& e : m) v.push_back(e.second);
  return v;
}

TEST(CffSubset, StructuresKeepTheirSourceOrderAndPredefinedNumbers) {
  for (const std::string& path : {kNameCff, kCidCff}) {
    SCOPED_TRACE(path);
    const std::string source = ReadFileBytes(path);
    Subset subset = MakeSubset(source, 0, {1, 3}, 0);
    ASSERT_GT(subset.result, 0);
    cff::CffParseResult result;
    Ptr<cff::Table> in = Parse(source, &result), out = Parse(subset.bytes(), &result);
    ASSERT_EQ(result, cff::kCffParsed);
    EXPECT_EQ(Values(StructureOrder(*out)), Values(StructureOrder(*in)));
    if (path == kNameCff) {
      // charset 0 stays 0 with no bytes of its own; the custom Encoding is
      // carried over unchanged at its new place.
      int32_t charset = -1;
      EXPECT_TRUE(out->top_dictionary()->GetInteger(15, &charset));
      EXPECT_EQ(charset, 0);
      EXPECT_EQ(Bytes(out->GetEntry(cff::kEncodingsKind)->ReadFontData()),
                Bytes(in->GetEntry(cff::kEncodingsKind)->ReadFontData()));
      // Renumbered, the glyphs would take other names: the charset is
      // written out.
      Subset renumbered = MakeSubset(source, 0, {1, 3}, 1);
      Ptr<cff::Table> moved = Parse(renumbered.bytes(), &result);
      ASSERT_EQ(result, cff::kCffParsed);
      // Glyph 3 is now glyph 2, and predefined charset 0 would name it SID 2. The written charset
      // keeps SID 3 for it.
      EXPECT_EQ(moved->GetEntry<cff::Charsets>(cff::kCharsetsKind)->GetSids(), (std::vector<uint16_t>{0, 1, 3}));
      EXPECT_FALSE(moved->GetEntry<cff::Charsets>(cff::kCharsetsKind)->predefined());
    }
  }
}

TEST(CffSubset, StructuresSharingAnOffsetAreEachWritten) {
  // The Encoding of the name-keyed fixture moved onto its CharStrings INDEX,
  // whose first bytes (00 06 ...) read as an Encoding of format 0 too.
  std::string source = ReadFileBytes(kNameCff);
  const size_t charStrings = LongOperandOf(source, "\x11");
  const size_t encoding = LongOperandOf(source, "\x10");
  // Copies the CharStrings offset into the Encoding operand. Both are five-byte operands, so
  // nothing else in the program moves.
  PutLong(source, encoding, GetLong(source, charStrings));
  cff::CffParseResult result;
  Ptr<cff::Table> in = Parse(source, &result);
  ASSERT_EQ(result, cff::kCffParsed);
  for (u8 renumber : {0, 1}) {
    Subset subset = MakeSubset(source, 0, {1, 3}, renumber);
    ASSERT_GT(subset.result, 0);
    Ptr<cff::Table> out = Parse(subset.bytes(), &result);
    ASSERT_EQ(result, cff::kCffParsed);
    // The Encoding has to keep the bytes it had in the source, although the CharStrings INDEX that
    // shared them is rebuilt. A builder that took one offset for one structure would give it the
    // new INDEX instead.
    EXPECT_EQ(Bytes(out->GetEntry(cff::kEncodingsKind)->ReadFontData()),
              Bytes(in->GetEntry(cff::kEncodingsKind)->ReadFontData()));
    // With ids kept, glyphs 0 to 3 remain, glyph 2 emptied; renumbered, just 0, 1 and 3.
    EXPECT_EQ(out->glyph_count(), renumber ? 3 : 4);
    // CharStrings, Encoding and Private apart (and a charset when renumbered).
    EXPECT_EQ(StructureOrder(*out).size(), renumber ? 4u : 3u);
  }
}

TEST(CffSubset, SubroutinesNoGlyphCallsAreDropped) {
  // Noto Sans CJK has 1,240 global subroutines and thousands per Font DICT:
  // the subset's INDEXes hold the called ones only, renumbered (a Font DICT
  // whose glyphs call none keeps a bare return). fontTools and FreeType see
  // the same outlines in the first test.
  const std::string program = ReadFileBytes(kNotoCjkPath);
  std::vector<u32> glyphs;
  for (unsigned g : ztp_test::GlyphsOfText(program, 0, U"\u6587\u5B57\u5370\u5237\u306E\u8A66\u9A13\u3067\u3059")) {
    glyphs.push_back(g);
  }
  for (u8 renumber : {0, 1}) {
    Subset subset = MakeSubset(program, 0, glyphs, renumber);
    ASSERT_GT(subset.result, 0);
    if (renumber) {
      EXPECT_LT(subset.result, 8 * 1024) << "nine glyphs of a 15 MB program";
    }
    cff::CffParseResult result;
    Ptr<cff::Table> source = Parse(CffTableOf(kNotoCjkPath, 0), &result), out = Parse(subset.bytes(), &result);
    ASSERT_EQ(result, cff::kCffParsed);
    std::set<int32_t> kept(glyphs.begin(), glyphs.end());
    kept.insert(0);
    cff::CffUsedSubrs used;
    ASSERT_TRUE(cff::FindUsedSubrs(*source, kept, &used));
    ASSERT_FALSE(used.global.empty());
    EXPECT_EQ(out->GetEntry<cff::GlobalSubrIndex>(cff::kGlobalSubrIndexKind)->view().count, used.global.size());
    size_t usedLocal = 0, keptLocal = 0;
    for (const auto& [fd, subrs] : used.local) usedLocal += std::max<size_t>(subrs.size(), 1);
    for (const auto& record : out->GetEntry<cff::FDArrayExternalData>(cff::kFDArrayExternalDataKind)->records()) {
      keptLocal += cff::CffIndexView(record.localSubrs.get()).count;
    }
    EXPECT_EQ(keptLocal, usedLocal);
  }

  // The name-keyed fixture: glyph 4 calls local subroutine 2 alone, which
  // becomes the only one. Glyph 5 calls 0 by the number that 1 leaves on
  // the stack, which cannot be rewritten: 0 and 1 keep their numbers, and 2
  // goes with the unused tail.
  const std::string name = ReadFileBytes(kNameCff);
  cff::CffParseResult parsed;
  const std::vector<std::string> sourceLocal =
      Elements(Parse(name, &parsed)->GetEntry(cff::kLocalSubrIndexKind)->ReadFontData());
  ASSERT_EQ(sourceLocal.size(), 3u);
  for (auto [glyph, local] : {std::pair<u32, std::vector<std::string>>{4, {sourceLocal[2]}},
                              {5, {sourceLocal[0], sourceLocal[1]}}}) {
    SCOPED_TRACE(glyph);
    Subset subset = MakeSubset(name, 0, {glyph}, 0);
    ASSERT_GT(subset.result, 0);
    Ptr<cff::Table> out = Parse(subset.bytes(), &parsed);
    ASSERT_EQ(parsed, cff::kCffParsed);
    EXPECT_EQ(Elements(out->GetEntry(cff::kLocalSubrIndexKind)->ReadFontData()), local);
    EXPECT_EQ(CheckWithFontTools(kNameCff, 0, subset.bytes(), {{0, 0}, {glyph, glyph}}, false), "OK\n");
  }

  // On the fixture: glyph 3 calls local subroutine 1 of its Font DICT (2)
  // only; glyph 2 also global 0.
  cff::CffParseResult result;
  Ptr<cff::Table> cid = Parse(ReadFileBytes(kCidCff), &result);
  cff::CffUsedSubrs used;
  ASSERT_TRUE(cff::FindUsedSubrs(*cid, {0, 2, 3}, &used));
  EXPECT_EQ(used.global, (std::set<int32_t>{0}));
  EXPECT_EQ(used.local[2], (std::set<int32_t>{0, 1}));
  EXPECT_EQ(used.local[5], (std::set<int32_t>{0}));
  auto* external = cid->GetEntry<cff::FDArrayExternalData>(cff::kFDArrayExternalDataKind);
  Ptr<ReadableFontData> pruned = cff::KeepUsedSubrs(external->records()[5].localSubrs.get(), {0});
  ASSERT_TRUE(pruned);
  EXPECT_EQ(Elements(pruned.get()).size(), 1u) << "the unused tail goes";
  // Of 1300 subroutines the bias class keeps 1240; when the glyphs call none,
  // one of them holds a byte (a bare return, the last): Ghostscript reads no
  // glyph of a font with an INDEX of elements but no data.
  std::vector<std::string> expected(1240);
  expected.back() = "\x0B";
  EXPECT_EQ(Elements(cff::KeepUsedSubrs(CharStrings(1300).get(), {}).get()), expected);
  expected.back().clear();
  expected[5] = "f";
  EXPECT_EQ(Elements(cff::KeepUsedSubrs(CharStrings(1300).get(), {5}).get()), expected);
}

TEST(CffSubset, OtherFontsStillTakeTheirPaths) {
  // Without the CFF path a font without glyf gives nothing; with it, a
  // collection's CFF face is subset.
  const std::string noto = ReadFileBytes(kNotoCjkPath);
  std::vector<u32> glyphs = {1, 2, 3};
  u8* out = nullptr;
  EXPECT_EQ(CreateFontSubset(nullptr, reinterpret_cast<const u8*>(noto.data()), static_cast<u32>(noto.size()),
                             glyphs.data(), 3, &out),
            0);
  EXPECT_EQ(out, nullptr);
  // The face is chosen by name from the collection here and not by number. The ids are kept and no
  // map is asked for, so null is passed for it.
  Subset named;
  named.result = CreateFontSubsetEx("Noto Sans CJK JP", reinterpret_cast<const u8*>(noto.data()),
                                    static_cast<u32>(noto.size()), glyphs.data(), 3, &named.buffer, 0, nullptr);
  ASSERT_GT(named.result, 0);
  // A CFF header opens with its major version, 1, while an OpenType font with CFF outlines would
  // start with "OTTO".
  EXPECT_EQ(named.bytes().substr(0, 1), "\x01") << "a bare CFF program";
}

}  // namespace
