// Path values: a growable list of path entries with a current point and a
// fill rule, held through the one-pointer handle CVL_Path. The canvas writes
// the entries as content-stream operators and the font layer builds one path
// per glyph outline; both read the entries directly (GetEntries).
#pragma once

#include "pdfdraw/matrix.h"
#include "common/vl_types.h"

enum PathVerb : u32 {
  kPathMoveTo = 1,     // one entry: the new start point
  kPathLineTo = 2,     // one entry: the end point
  kPathCubicTo = 3,    // three entries: two control points and the end point
  kPathRectangle = 4,  // two entries: a corner (x, y), then (width, height)
  kPathEllipse = 5,    // two entries: the bounding rectangle, as for kPathRectangle
  kPathClose = 0x80,   // one entry (0, 0, 0x80): closes the current subpath
};

struct PathPoint {
  f32 x;     // or the width, in the second entry of a rectangle or ellipse
  f32 y;     // or the height
  u32 verb;  // PathVerb
};

// Fill rules of a path (only bit 0 is kept).
constexpr u32 kFillNonZero = 0;
constexpr u32 kFillEvenOdd = 1;

struct CVL_PathData;

// One pointer, empty when null. Copies share the path; the creator releases
// it exactly once. On an empty handle every method does nothing; getters
// return 0, null or a zero rectangle.
struct CVL_Path {
  CVL_PathData* path = nullptr;

  // Makes a new empty path (no entries, current point (0, 0), fill rule 0)
  // and stores it here; the handle stays empty when memory runs out.
  void Create();
  // Frees the path and empties this handle (copies must not be used).
  void Release();

  void MoveTo(f32 x, f32 y);
  void LineTo(f32 x, f32 y);
  void CubicTo(f32 x1, f32 y1, f32 x2, f32 y2, f32 x3, f32 y3);
  // The quadratic from the current point through control (cx, cy) to (x, y),
  // raised to a cubic.
  void QuadTo(f32 cx, f32 cy, f32 x, f32 y);
  // rect: x, y, width, height. Leaves the current point unchanged.
  void AddRect(const f32 rect[4]);
  // Leaves the current point unchanged.
  void Close();
  void SetFillRule(i32 rule);
  u32 GetFillRule() const;
  PathPoint* GetEntries() const;
  u32 GetEntryCount() const;
  // The bounding rectangle of the entries, control points included; zero for
  // an empty path.
  void GetBounds(f32 out[4]) const;
  // Grows the entries by n zero-filled ones and returns the first of them
  // (null on an empty handle). Capacity grows geometrically, in multiples
  // of 16 entries; growing past the largest possible count throws
  // std::length_error.
  PathPoint* AppendEntries(u32 n);
};

bool IsHandleValid(const CVL_Path& handle);

// Approximates the arc of the ellipse inscribed in rect, from startAngle
// through sweep (at most a quarter turn is meant), by one cubic segment:
// out = x0, y0, x1, y1, x2, y2, x3, y3, with (x0, y0) at startAngle and
// (x3, y3) at startAngle + sweep. Returns 4, or 1 when half the sweep is
// below 0.001 in size: then only the start point is meaningful (all four
// points are set to it).
int ArcToBezier(const f32 rect[4], f32 startAngle, f32 sweep, f32 out[8]);
