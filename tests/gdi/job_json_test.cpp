// The job's JSON reader: values read from a file in blocks of any size are
// the values of the same text read whole.
#include <gtest/gtest.h>

#include <string>

#include "job_json.h"
#include "resources.h"
#include "tests/support/pdf_check.h"
#include "tests/support/temp_dir.h"

namespace {

using ztp_gdi::JsonValue;

// The value written back as compact JSON (texts as their bytes).
std::string Dump(const JsonValue& v) {
  switch (v.kind()) {
    case JsonValue::kNull: return "null";
    case JsonValue::kFalse: return "false";
    case JsonValue::kTrue: return "true";
    case JsonValue::kNumber: return std::to_string(v.number());
    case JsonValue::kString: return "\"" + v.string() + "\"";
    case JsonValue::kArray: {
      std::string out = "[";
      for (size_t i = 0; i < v.size(); ++i) out += (i ? "," : "") + Dump(v.at(i));
      return out + "]";
    }
    case JsonValue::kObject: {
      std::string out = "{";
      for (size_t i = 0; i < v.size(); ++i) out += (i ? ",\"" : "\"") + std::string(v.KeyAt(i)) + "\":" + Dump(v.at(i));
      return out + "}";
    }
  }
  return "?";
}

// Every value of the array that text holds, read in blocks of blockBytes
// (0: the text in memory), one after the other into one arena each.
std::string ReadAll(const std::string& text, const ztp_gdi::InputFile* file, size_t blockBytes) {
  ztp_gdi::JsonReader reader(blockBytes ? file : nullptr, &text, 0, blockBytes ? blockBytes : 1);
  reader.SkipByteOrderMark();
  std::string out;
  ztp_gdi::JsonArena arena;
  EXPECT_EQ(reader.Peek(), '[');
  reader.Take();
  for (bool first = true; reader.NextElement(first); first = false) {
    arena.Clear();
    out += Dump(reader.ReadValue(&arena)) + "\n";
  }
  reader.End();
  return out;
}

TEST(JobJson, BlocksOfAnySizeReadAsTheWholeText) {
  const std::string text =
      "\xEF\xBB\xBF [ {\"a\": [1, -2.5e-3, 0, 1E+2, 123456789012], \"b\": {\"c\": true, \"d\": false, \"e\": null}},\n"
      "  \"plain\", \"esc \\\" \\\\ \\/ \\b \\f \\n \\r \\t \\u00e9 \\ud83d\\ude00\", \"utf-8 \xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80\",\n"
      "  [[], {}, [[[\"deep\"]]]], -0, 3.25, true,\t\r\n false , null ]\n";
  ztp_test::TempDir dir;
  ztp_test::WriteFileBytes(dir.File("t.json"), text);
  ztp_gdi::InputFile file;
  std::string error;
  ASSERT_TRUE(file.Open(dir.File("t.json"), &error)) << error;
  const std::string whole = ReadAll(text, &file, 0);
  EXPECT_NE(whole.find("\"esc \" \\ / \b \f \n \r \t \xc3\xa9 \xf0\x9f\x98\x80\""), std::string::npos) << whole;
  EXPECT_NE(whole.find("{\"a\":[1.000000,-0.002500,0.000000,100.000000,123456789012.000000]"), std::string::npos)
      << whole;
  for (size_t block : {1, 2, 3, 4, 5, 7, 13, 64}) EXPECT_EQ(ReadAll(text, &file, block), whole) << block;
}

}  // namespace
