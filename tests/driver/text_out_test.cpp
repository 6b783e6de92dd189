// Glyph runs as GDI hands them to DrvTextOut, into text records: the font
// transform, the glyph positions by the STROBJ rules, the brushes, and the
// opaque rectangle drawn under the run.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "driver/ddi_text.h"
#include "driver/job_drawing_state.h"
#include "tests/driver/gdi_text_run.h"
#include "tests/driver/recording_output.h"

namespace {

using ztp_test::GdiRun;
using ztp_test::RecordingOutput;

std::vector<std::pair<f32, f32>> TextPositions(const TextRecord& r) {
  std::vector<std::pair<f32, f32>> out;
  for (size_t i = 0; i < r.textX.size(); ++i) out.push_back({r.textX[i], r.textY[i]});
  return out;
}

// The font transform gives size, angle and scales; positions are turned
// back by the angle the run is drawn at and divided by the scales.
TEST(TextOut, TheFontTransformGivesSizeAngleAndTextSpace) {
  const double tilt = 0.2 * M_PI / 180;
  const f32 nan = std::numeric_limits<f32>::quiet_NaN();
  const struct {
    const char* name;
    XFORML xform;
    bool fails;
    f32 size, angle, horizontalScale;
    std::vector<std::pair<f32, f32>> text;  // of device positions (100, 50), (130, 70)
  } cases[] = {
      {"an em of 0.5 at 2048 units", {0.5f, 0, 0, -0.5f, 0, 0}, false, 1024, 0, 1, {{100, 50}, {130, 70}}},
      {"(0, 1) turns by 90 degrees", {0, 1, -1, 0, 0, 0}, false, 2048, 90, 1, {{50, -100}, {70, -130}}},
      {"0.2 degrees is not turned back",
       {static_cast<f32>(std::cos(tilt)), static_cast<f32>(std::sin(tilt)), static_cast<f32>(-std::sin(tilt)),
        static_cast<f32>(-std::cos(tilt)), 0, 0},
       false, 2048, 0.2f, 1, {{100, 50}, {130, 70}}},
      {"a horizontal scale of 2 halves x", {2, 0, 0, -1, 0, 0}, false, 2048, 0, 2, {{50, 50}, {65, 70}}},
      {"an unreadable transform", {1, 0, 0, -1, 0, 0}, true, 36, 0, 1, {{100, 50}, {130, 70}}},
      {"a transform that is not a number", {nan, 0, 0, -1, 0, 0}, false, 36, 0, 1, {{100, 50}, {130, 70}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    GdiRun gdi({{100, 50}, {130, 70}}, c.xform);
    gdi.font.xform.fails = c.fails;
    TextRecord record;
    ASSERT_TRUE(TranslateTextOut(gdi.strobj(), gdi.fontobj(), nullptr, &gdi.foreground.bo, nullptr, &record));
    EXPECT_NEAR(record.size, c.size, 1e-3);
    EXPECT_NEAR(record.angle, c.angle, 1e-4);
    EXPECT_NEAR(record.horizontalScale, c.horizontalScale, 1e-6);
    ASSERT_EQ(record.glyphCount, 2u);
    const auto text = TextPositions(record);
    for (size_t i = 0; i < 2; ++i) {
      EXPECT_NEAR(text[i].first, c.text[i].first, 1e-3) << i;
      EXPECT_NEAR(text[i].second, c.text[i].second, 1e-3) << i;
    }
    EXPECT_EQ(record.deviceX, (std::vector<f32>{100, 130}));
    EXPECT_EQ(record.deviceY, (std::vector<f32>{50, 70}));
    EXPECT_EQ(std::u16string(record.faceName), u"Face");
    EXPECT_EQ(record.fontProgramSize, 64u);
    EXPECT_EQ(record.colour, 0x123456u);
  }
}

// Positions follow the STROBJ rules and are read only within the batches
// GDI hands out.
TEST(TextOut, GlyphPositionsFollowTheStrobjRules) {
  const POINTL unset{0, 0};
  const struct {
    const char* name;
    std::vector<POINTL> given;
    ULONG glyphs;  // cGlyphs
    FLONG accel;
    ULONG charInc;
    ULONG batch;  // 0: the whole run in pgp
    std::vector<POINTL> expected;
  } cases[] = {
      {"batches of 3 for 7 glyphs keep every glyph",
       {{1, 1}, {2, 2}, {3, 3}, {4, 4}, {5, 5}, {6, 6}, {7, 7}}, 7, 0, 0, 3,
       {{1, 1}, {2, 2}, {3, 3}, {4, 4}, {5, 5}, {6, 6}, {7, 7}}},
      {"the whole run in pgp", {{1, 1}, {2, 2}, {3, 3}}, 3, 0, 0, 0, {{1, 1}, {2, 2}, {3, 3}}},
      {"fixed pitch follows the increment", {{10, 20}, unset, unset}, 3, SO_HORIZONTAL, 7, 0,
       {{10, 20}, {17, 20}, {24, 20}}},
      {"fixed pitch right to left", {{10, 20}, unset, unset}, 3, SO_HORIZONTAL | SO_REVERSED, 7, 2,
       {{10, 20}, {3, 20}, {-4, 20}}},
      {"fixed pitch downwards", {{10, 20}, unset, unset}, 3, SO_VERTICAL, 7, 0, {{10, 20}, {10, 27}, {10, 34}}},
      {"a horizontal run gives its first y", {{10, 20}, {15, 0}, {22, 0}}, 3, SO_HORIZONTAL, 0, 2,
       {{10, 20}, {15, 20}, {22, 20}}},
      {"a vertical run gives its first x", {{10, 20}, {0, 25}, {0, 31}}, 3, SO_VERTICAL, 0, 0,
       {{10, 20}, {10, 25}, {10, 31}}},
      {"fewer positions handed out than cGlyphs", {{1, 1}, {2, 2}, {3, 3}}, 5, 0, 0, 2, {{1, 1}, {2, 2}, {3, 3}}},
      {"more positions than cGlyphs", {{1, 1}, {2, 2}, {3, 3}, {4, 4}}, 2, 0, 0, 3, {{1, 1}, {2, 2}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    GdiRun gdi(c.given);
    gdi.run.so.cGlyphs = c.glyphs;
    gdi.run.so.flAccel = c.accel;
    gdi.run.so.ulCharInc = c.charInc;
    if (c.batch) {
      gdi.run.so.pgp = nullptr;
      gdi.run.batch = c.batch;
    }
    // GDI's text has cGlyphs units.
    gdi.run.text.resize(std::max<size_t>(c.glyphs, gdi.run.text.size()), u'a');
    gdi.run.so.pwszOrg = gdi.run.text.data();
    TextRecord record;
    ASSERT_TRUE(TranslateTextOut(gdi.strobj(), gdi.fontobj(), nullptr, &gdi.foreground.bo, nullptr, &record));
    ASSERT_EQ(record.glyphCount, c.expected.size());
    ASSERT_EQ(record.deviceX.size(), c.expected.size());
    ASSERT_EQ(record.textX.size(), c.expected.size());
    for (size_t i = 0; i < c.expected.size(); ++i) {
      EXPECT_EQ(record.deviceX[i], c.expected[i].x) << i;
      EXPECT_EQ(record.deviceY[i], c.expected[i].y) << i;
    }
  }
}

TEST(TextOut, RunsThatCannotBeRecorded) {
  GdiRun gdi({{1, 1}});
  TextRecord record;
  EXPECT_FALSE(TranslateTextOut(nullptr, gdi.fontobj(), nullptr, &gdi.foreground.bo, nullptr, &record));
  EXPECT_FALSE(TranslateTextOut(gdi.strobj(), nullptr, nullptr, &gdi.foreground.bo, nullptr, &record));
  EXPECT_FALSE(TranslateTextOut(gdi.strobj(), gdi.fontobj(), nullptr, nullptr, nullptr, &record));
  // A name outside the IFIMETRICS is no name.
  auto* ifi = reinterpret_cast<IFIMETRICS*>(gdi.font.ifiStorage.data());
  ifi->dpwszFaceName = ifi->cjThis;
  ASSERT_TRUE(TranslateTextOut(gdi.strobj(), gdi.fontobj(), nullptr, &gdi.foreground.bo, nullptr, &record));
  EXPECT_EQ(record.faceName, nullptr);
  // Without IFIMETRICS there is no face.
  gdi.font.ifiStorage.clear();
  EXPECT_FALSE(TranslateTextOut(gdi.strobj(), gdi.fontobj(), nullptr, &gdi.foreground.bo, nullptr, &record));
}

TEST(TextOut, TheEmbeddingPolicyDecidesTheRequest) {
  FontEmbedPolicy policy;
  policy.families = {u"Family"};
  const struct {
    u32 mode;
    bool listed, wanted;
  } cases[] = {{0, false, true}, {1, false, false}, {2, true, true},  {2, false, false},
               {3, true, false}, {3, false, true}};
  for (const auto& c : cases) {
    policy.mode = c.mode;
    EXPECT_EQ(WantsEmbedding(policy, c.listed ? u"Family" : u"Other"), c.wanted) << c.mode << c.listed;
  }
}

// What DrvTextOut draws for a job: the opaque rectangle first, then the
// run; a run without an opaque brush is drawn all the same, a pattern
// foreground in black.
TEST(TextOut, TheOpaqueRectangleGoesUnderTheRun) {
  RecordingOutput output;
  PdfOutputCanvas canvas;
  JobDrawingState job(&output);
  job.SetCanvas(&canvas);
  ztp_ddi::EngineBrush orange;
  orange.bo.iSolidColor = 0x000080FF;  // 0x00BBGGRR
  RECTL rect{10, 20, 110, 50};
  POINTL origin{0, 0};

  GdiRun gdi({{12, 40}, {20, 40}});
  EXPECT_TRUE(DrawTextOut(&job, gdi.strobj(), gdi.fontobj(), nullptr, &rect, &gdi.foreground.bo, &orange.bo, &origin));
  EXPECT_EQ(output.TakeLog(), "path P10 #ff8000; text");
  EXPECT_TRUE(DrawTextOut(&job, gdi.strobj(), gdi.fontobj(), nullptr, nullptr, &gdi.foreground.bo, nullptr, &origin));
  EXPECT_TRUE(DrawTextOut(&job, gdi.strobj(), gdi.fontobj(), nullptr, &rect, &gdi.foreground.bo, nullptr, nullptr));
  EXPECT_EQ(output.TakeLog(), "text; text");
  // The background of a run that cannot be drawn is painted.
  EXPECT_TRUE(DrawTextOut(&job, gdi.strobj(), nullptr, nullptr, &rect, &gdi.foreground.bo, &orange.bo, &origin));
  EXPECT_EQ(output.TakeLog(), "path P10 #ff8000");
  // A pattern brush comes from the brush translation.
  ztp_ddi::EngineBrush hatch;
  hatch.bo.iSolidColor = 0xFFFFFFFF;
  EXPECT_TRUE(DrawTextOut(&job, gdi.strobj(), gdi.fontobj(), nullptr, &rect, &gdi.foreground.bo, &hatch.bo, &origin));
  EXPECT_EQ(output.TakeLog(), "text");

  TextRecord record;
  ASSERT_TRUE(TranslateTextOut(gdi.strobj(), gdi.fontobj(), nullptr, &hatch.bo, nullptr, &record));
  EXPECT_EQ(record.colour, 0u);
}

}  // namespace
