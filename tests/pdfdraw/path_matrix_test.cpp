#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "pdfdraw/matrix.h"
#include "pdfdraw/path.h"

namespace {

constexpr float kPi = std::numbers::pi_v<float>;

struct Entry {
  float x, y;
  u32 verb;
  bool operator==(const Entry&) const = default;
};

std::vector<Entry> Entries(const CVL_Path& path) {
  std::vector<Entry> out;
  const PathPoint* p = path.GetEntries();
  for (u32 i = 0; i < path.GetEntryCount(); ++i) out.push_back({p[i].x, p[i].y, p[i].verb});
  return out;
}

void ExpectRect(const float* got, std::initializer_list<float> want) {
  const float* w = want.begin();
  for (int i = 0; i < 4; ++i) EXPECT_NEAR(got[i], w[i], 1e-5) << "component " << i;
}

class PathTest : public ::testing::Test {
 protected:
  void SetUp() override {
    path.Create();
    ASSERT_TRUE(IsHandleValid(path));
  }
  void TearDown() override { path.Release(); }
  CVL_Path path;
};

TEST_F(PathTest, EntriesAndCurrentPoint) {
  EXPECT_EQ(path.GetEntries(), nullptr);
  // A quadratic on a new path starts at (0, 0).
  path.QuadTo(3, 3, 6, 0);
  path.MoveTo(1, 2);
  path.LineTo(3, 4);
  const float rect[4] = {10, 20, 30, 40};
  path.AddRect(rect);
  path.Close();
  // Rectangles and closes leave the current point at (3, 4).
  path.QuadTo(3, 7, 6, 4);
  path.CubicTo(1, 1, 2, 2, 3, 3);
  const std::vector<Entry> want = {
      {2, 2, 3}, {4, 2, 3}, {6, 0, 3},  // c1 = p0/3 + 2c/3, c2 = p/3 + 2c/3
      {1, 2, 1}, {3, 4, 2}, {10, 20, 4}, {30, 40, 4}, {0, 0, 0x80}, {3, 6, 3},
      {4, 6, 3}, {6, 4, 3}, {1, 1, 3},   {2, 2, 3},   {3, 3, 3},
  };
  EXPECT_EQ(Entries(path), want);
  EXPECT_EQ(path.GetEntryCount(), 14u);
}

TEST_F(PathTest, FillRuleKeepsBitZero) {
  EXPECT_EQ(path.GetFillRule(), 0u);
  path.SetFillRule(3);
  EXPECT_EQ(path.GetFillRule(), 1u);
  path.SetFillRule(2);
  EXPECT_EQ(path.GetFillRule(), 0u);
  path.SetFillRule(-1);
  EXPECT_EQ(path.GetFillRule(), 1u);
}

TEST_F(PathTest, GrowsAndKeepsEveryEntry) {
  for (int i = 0; i < 1000; ++i) path.LineTo(float(i), float(-i));
  PathPoint* extra = path.AppendEntries(5);
  ASSERT_NE(extra, nullptr);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(extra[i].verb, 0u);  // zero-filled
  ASSERT_EQ(path.GetEntryCount(), 1005u);
  const PathPoint* p = path.GetEntries();
  for (int i = 0; i < 1000; ++i) ASSERT_EQ(p[i].x, float(i));
}

// A path built point by point moves its entries a few times, not once per
// few points: the cost of N points stays about N.
TEST_F(PathTest, GrowsGeometrically) {
  int moves = 0;
  const PathPoint* before = nullptr;
  for (int i = 0; i < 100000; ++i) {
    path.LineTo(float(i), 0);
    if (path.GetEntries() != before) ++moves;
    before = path.GetEntries();
  }
  EXPECT_LE(moves, 40);
}

TEST_F(PathTest, Bounds) {
  float out[4] = {9, 9, 9, 9};
  path.GetBounds(out);
  ExpectRect(out, {0, 0, 0, 0});

  CVL_Path closeOnly;
  closeOnly.Create();
  closeOnly.Close();
  closeOnly.GetBounds(out);
  ExpectRect(out, {0, 0, 0, 0});
  closeOnly.Release();

  CVL_Path rectFirst;
  rectFirst.Create();
  const float rect[4] = {10, 20, 30, 40};
  rectFirst.AddRect(rect);
  rectFirst.GetBounds(out);
  ExpectRect(out, {10, 20, 30, 40});
  rectFirst.Release();

  // Control points count, so the box is that of the polygon of controls.
  path.MoveTo(0, 0);
  path.CubicTo(0, 10, 10, 10, 10, 0);
  path.GetBounds(out);
  ExpectRect(out, {0, 0, 10, 10});

  // Moves and lines extend; a close is skipped.
  path.LineTo(-5, 3);
  path.Close();
  path.GetBounds(out);
  ExpectRect(out, {-5, 0, 15, 10});

  // An ellipse's box counts as a rectangle's.
  PathPoint* e = path.AppendEntries(2);
  e[0] = {20, -4, kPathEllipse};
  e[1] = {2, 2, kPathEllipse};
  path.GetBounds(out);
  ExpectRect(out, {-5, -4, 27, 14});

  // A line carrying the close bit is drawn as a line, so its point counts.
  PathPoint* closing = path.AppendEntries(1);
  *closing = {40, 30, kPathLineTo | kPathClose};
  path.GetBounds(out);
  ExpectRect(out, {-5, -4, 45, 34});

  // A box entry without its size entry ends the walk instead of reading past
  // the entries.
  PathPoint* cut = path.AppendEntries(1);
  cut->x = 100;
  cut->y = 100;
  cut->verb = kPathRectangle;
  path.GetBounds(out);
  ExpectRect(out, {-5, -4, 45, 34});
}

TEST(PathHandle, EmptyHandleDoesNothing) {
  CVL_Path empty;
  EXPECT_FALSE(IsHandleValid(empty));
  empty.MoveTo(1, 1);
  empty.LineTo(1, 1);
  empty.QuadTo(1, 1, 2, 2);
  empty.CubicTo(1, 1, 2, 2, 3, 3);
  const float rect[4] = {1, 2, 3, 4};
  empty.AddRect(rect);
  empty.Close();
  empty.SetFillRule(1);
  EXPECT_EQ(empty.GetFillRule(), 0u);
  EXPECT_EQ(empty.GetEntries(), nullptr);
  EXPECT_EQ(empty.GetEntryCount(), 0u);
  EXPECT_EQ(empty.AppendEntries(3), nullptr);
  float out[4] = {1, 1, 1, 1};
  empty.GetBounds(out);
  ExpectRect(out, {0, 0, 0, 0});
  empty.Release();
  EXPECT_FALSE(IsHandleValid(empty));
}

void ExpectMatrix(const CVL_Matrix& m, std::initializer_list<float> want) {
  const float* w = want.begin();
  const float got[6] = {m.a, m.b, m.c, m.d, m.e, m.f};
  for (int i = 0; i < 6; ++i) EXPECT_NEAR(got[i], w[i], 1e-5) << "component " << i;
}

void Apply(const CVL_Matrix& m, float x, float y, float* ox, float* oy) {
  *ox = m.a * x + m.c * y + m.e;
  *oy = m.b * x + m.d * y + m.f;
}

TEST(Matrix, MultiplyOrderAndAliasing) {
  const CVL_Matrix translate{1, 0, 0, 1, 5, 7};
  const CVL_Matrix scale{2, 0, 0, 3, 0, 0};
  CVL_Matrix out;
  // first x second: translate, then scale.
  EXPECT_EQ(MultiplyMatrix(&out, &translate, &scale), &out);
  ExpectMatrix(out, {2, 0, 0, 3, 10, 21});
  MultiplyMatrix(&out, &scale, &translate);
  ExpectMatrix(out, {2, 0, 0, 3, 5, 7});
  // out may be an input.
  CVL_Matrix m{1, 2, 3, 4, 5, 6};
  const CVL_Matrix n{7, 8, 9, 10, 11, 12};
  CVL_Matrix expected;
  MultiplyMatrix(&expected, &m, &n);
  ExpectMatrix(expected, {25, 28, 57, 64, 100, 112});
  MultiplyMatrix(&m, &m, &n);
  ExpectMatrix(m, {25, 28, 57, 64, 100, 112});
  CVL_Matrix self{1, 2, 3, 4, 5, 6};
  MultiplyMatrix(&self, &self, &self);
  ExpectMatrix(self, {7, 10, 15, 22, 28, 40});
  EXPECT_EQ(MultiplyMatrix(&out, nullptr, &n), &out);
}

TEST(Matrix, ConcatScaleSkew) {
  CVL_Matrix m{1, 0, 0, 1, 5, 7};
  m.ConcatValues(2, 0, 0, 3, 0, 0, true);  // scale acts first: translation kept
  ExpectMatrix(m, {2, 0, 0, 3, 5, 7});
  CVL_Matrix k{1, 0, 0, 1, 5, 7};
  k.ConcatValues(2, 0, 0, 3, 0, 0, false);  // scale acts after: translation scaled
  ExpectMatrix(k, {2, 0, 0, 3, 10, 21});

  CVL_Matrix s{1, 2, 3, 4, 5, 6};
  s.Scale(2, 3, true);
  ExpectMatrix(s, {2, 4, 9, 12, 5, 6});
  CVL_Matrix t{1, 2, 3, 4, 5, 6};
  t.Scale(2, 3, false);
  ExpectMatrix(t, {2, 6, 6, 12, 10, 18});

  CVL_Matrix skew;
  skew.Skew(kPi / 4, 0, false);
  ExpectMatrix(skew, {1, 1, 0, 1, 0, 0});
  CVL_Matrix nothing;
  nothing.Concat(nullptr, true);
  ExpectMatrix(nothing, {1, 0, 0, 1, 0, 0});
}

TEST(Matrix, RotateAboutACentre) {
  float x, y;
  CVL_Matrix prepended;
  prepended.Rotate(kPi / 2, 1, 0, true);
  Apply(prepended, 1, 0, &x, &y);
  EXPECT_NEAR(x, 1, 1e-5);
  EXPECT_NEAR(y, 0, 1e-5);
  Apply(prepended, 2, 0, &x, &y);  // a quarter turn about (1, 0)
  EXPECT_NEAR(x, 1, 1e-5);
  EXPECT_NEAR(y, 1, 1e-5);

  CVL_Matrix appended;
  appended.Rotate(kPi / 2, -1, 0, false);
  Apply(appended, 1, 0, &x, &y);
  EXPECT_NEAR(x, 1, 1e-5);
  EXPECT_NEAR(y, 0, 1e-5);

  // Prepended, the turn acts before the old matrix; appended, after it.
  CVL_Matrix scaleFirst{2, 0, 0, 1, 0, 0};
  scaleFirst.Rotate(kPi / 2, 0, 0, true);
  Apply(scaleFirst, 1, 0, &x, &y);  // (1,0) -> (0,1) -> (0,1)
  EXPECT_NEAR(x, 0, 1e-5);
  EXPECT_NEAR(y, 1, 1e-5);
  CVL_Matrix scaleThen{2, 0, 0, 1, 0, 0};
  scaleThen.Rotate(kPi / 2, 0, 0, false);
  Apply(scaleThen, 1, 0, &x, &y);  // (1,0) -> (2,0) -> (0,2)
  EXPECT_NEAR(x, 0, 1e-5);
  EXPECT_NEAR(y, 2, 1e-5);
}

TEST(Matrix, ScaleLength) {
  struct Case {
    CVL_Matrix m;
    float length, want;
  } cases[] = {
      {{3, 0, 0, 5, 7, 9}, 2, 8},
      {{3, 4, 0, 0, 0, 0}, 2, 5},  // the zero row contributes |0|
      {{0, -3, -5, 0, 0, 0}, 2, 8},
      {{3, 4, 6, 8, 0, 0}, 1, 7.5f},
  };
  for (const Case& c : cases) EXPECT_NEAR(c.m.ScaleLength(c.length), c.want, 1e-5);
}

TEST(Matrix, TransformAndExtendRect) {
  const CVL_Matrix rotate{0, 1, -1, 0, 0, 0};
  float r[4] = {0, 0, 2, 1};
  rotate.TransformRect(r);
  ExpectRect(r, {0, 0, -1, 2});  // not normalised
  const CVL_Matrix place{2, 0, 0, 3, 10, 20};
  float q[4] = {1, 1, 4, 5};
  place.TransformRect(q);
  ExpectRect(q, {12, 23, 8, 15});

  float e[4] = {0, 0, 2, 2};
  ExtendRectToPoint(e, 5, -1);
  ExpectRect(e, {0, -1, 5, 3});
  ExtendRectToPoint(e, 1, 1);  // inside: unchanged
  ExpectRect(e, {0, -1, 5, 3});
}

TEST(ArcToBezier, QuarterArcs) {
  const float unit[4] = {-1, -1, 2, 2};
  float out[8];
  ASSERT_EQ(ArcToBezier(unit, 0, kPi / 2, out), 4);
  const float k = 4.0f / 3 * (std::sqrt(2.0f) - 1);  // the standard control distance
  const float want[8] = {1, 0, 1, k, k, 1, 0, 1};
  for (int i = 0; i < 8; ++i) EXPECT_NEAR(out[i], want[i], 1e-5) << i;

  // On an ellipse, the ends lie at the start and end angles and the midpoint
  // of the curve lies on the ellipse.
  const float box[4] = {10, 20, 40, 20};
  ASSERT_EQ(ArcToBezier(box, kPi, kPi / 2, out), 4);
  EXPECT_NEAR(out[0], 10, 1e-4);
  EXPECT_NEAR(out[1], 30, 1e-4);
  EXPECT_NEAR(out[6], 30, 1e-4);
  EXPECT_NEAR(out[7], 20, 1e-4);
  const float mx = (out[0] + 3 * out[2] + 3 * out[4] + out[6]) / 8;
  const float my = (out[1] + 3 * out[3] + 3 * out[5] + out[7]) / 8;
  const float u = (mx - 30) / 20, v = (my - 30) / 10;
  EXPECT_NEAR(u * u + v * v, 1, 1e-3);
}

TEST(ArcToBezier, TinySweepGivesOnlyTheStart) {
  const float unit[4] = {-1, -1, 2, 2};
  float out[8];
  EXPECT_EQ(ArcToBezier(unit, kPi / 2, 0.001f, out), 1);
  EXPECT_NEAR(out[0], 0, 1e-3);
  EXPECT_NEAR(out[1], 1, 1e-3);
  for (float v : out) EXPECT_FALSE(std::isnan(v));
  EXPECT_EQ(ArcToBezier(unit, 0, 0, out), 1);
  for (float v : out) EXPECT_FALSE(std::isnan(v));
}

}  // namespace
