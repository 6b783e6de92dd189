#include "pdfdraw/path.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <stdexcept>
#include <vector>

struct CVL_PathData {
  f32 currentX = 0;
  f32 currentY = 0;
  std::vector<PathPoint> entries;
  u32 fillRule = 0;
};

bool IsHandleValid(const CVL_Path& handle) { return handle.path != nullptr; }

void CVL_Path::Create() { path = new (std::nothrow) CVL_PathData(); }

void CVL_Path::Release() {
  delete path;
  path = nullptr;
}

PathPoint* CVL_Path::AppendEntries(u32 n) {
  if (!path) return nullptr;
  std::vector<PathPoint>& entries = path->entries;
  const size_t oldCount = entries.size();
  const size_t newCount = oldCount + n;
  if (newCount > entries.max_size()) throw std::length_error("path entries");
  if (newCount > entries.capacity()) {
    // Geometric growth, so that a path of N entries costs about N: at least
    // half as much again as the path holds, in whole blocks of 16 entries.
    const size_t grown = std::max(newCount, entries.capacity() + entries.capacity() / 2);
    entries.reserve(std::min((grown + 15) / 16 * 16, entries.max_size()));
  }
  entries.resize(newCount, PathPoint{0, 0, 0});
  return entries.data() + oldCount;
}

void CVL_Path::MoveTo(f32 x, f32 y) {
  PathPoint* p = AppendEntries(1);
  if (!p) return;
  *p = {x, y, kPathMoveTo};
  path->currentX = x;
  path->currentY = y;
}

void CVL_Path::LineTo(f32 x, f32 y) {
  PathPoint* p = AppendEntries(1);
  if (!p) return;
  *p = {x, y, kPathLineTo};
  path->currentX = x;
  path->currentY = y;
}

void CVL_Path::CubicTo(f32 x1, f32 y1, f32 x2, f32 y2, f32 x3, f32 y3) {
  PathPoint* p = AppendEntries(3);
  if (!p) return;
  p[0] = {x1, y1, kPathCubicTo};
  p[1] = {x2, y2, kPathCubicTo};
  p[2] = {x3, y3, kPathCubicTo};
  path->currentX = x3;
  path->currentY = y3;
}

void CVL_Path::QuadTo(f32 cx, f32 cy, f32 x, f32 y) {
  if (!path) return;
  const f32 x0 = path->currentX, y0 = path->currentY;
  CubicTo(x0 / 3 + 2 * cx / 3, y0 / 3 + 2 * cy / 3, x / 3 + 2 * cx / 3, y / 3 + 2 * cy / 3, x, y);
}

void CVL_Path::AddRect(const f32 rect[4]) {
  if (!rect) return;
  PathPoint* p = AppendEntries(2);
  if (!p) return;
  p[0] = {rect[0], rect[1], kPathRectangle};
  p[1] = {rect[2], rect[3], kPathRectangle};
}

void CVL_Path::Close() {
  PathPoint* p = AppendEntries(1);
  if (p) *p = {0, 0, kPathClose};
}

void CVL_Path::SetFillRule(i32 rule) {
  if (path) path->fillRule = static_cast<u32>(rule) & 1;
}

u32 CVL_Path::GetFillRule() const { return path ? path->fillRule : 0; }

PathPoint* CVL_Path::GetEntries() const {
  return path && !path->entries.empty() ? path->entries.data() : nullptr;
}

u32 CVL_Path::GetEntryCount() const { return path ? static_cast<u32>(path->entries.size()) : 0; }

void CVL_Path::GetBounds(f32 out[4]) const {
  if (!out) return;
  out[0] = out[1] = out[2] = out[3] = 0;
  if (!path || path->entries.empty()) return;
  const std::vector<PathPoint>& entries = path->entries;
  const size_t count = entries.size();
  out[0] = entries[0].x;
  out[1] = entries[0].y;
  size_t i = 0;
  while (i < count) {
    const PathPoint& p = entries[i];
    // The low seven bits choose what an entry draws, as the writer reads
    // them; a close bit beside them still draws the entry.
    switch (p.verb & 0x7F) {
      case kPathMoveTo:
      case kPathLineTo:
        ExtendRectToPoint(out, p.x, p.y);
        i += 1;
        break;
      case kPathCubicTo:
        // A segment cut short (entries written through AppendEntries) adds
        // the points it has.
        for (size_t k = 0; k < 3 && i < count; ++k, ++i)
          ExtendRectToPoint(out, entries[i].x, entries[i].y);
        break;
      case kPathRectangle:
      case kPathEllipse: {
        if (i + 1 >= count) return;  // a box without its size entry
        const f32 x = p.x, y = p.y, w = entries[i + 1].x, h = entries[i + 1].y;
        f32 left = std::fmin(out[0], x);
        f32 right = std::fmax(out[0] + out[2], x + w);
        f32 top = std::fmin(out[1], y);
        f32 bottom = std::fmax(out[1] + out[3], y + h);
        out[0] = left;
        out[1] = top;
        out[2] = right - left;
        out[3] = bottom - top;
        i += 2;
        break;
      }
      default:
        i += 1;
        break;
    }
  }
}

int ArcToBezier(const f32 rect[4], f32 startAngle, f32 sweep, f32 out[8]) {
  if (!rect || !out) return 0;
  const f32 t = sweep / 2;
  const f32 m = startAngle + t;
  const f32 rx = rect[2] / 2, ry = rect[3] / 2;
  const f32 cx = rect[0] + rx, cy = rect[1] + ry;
  const f32 cosM = std::cos(m), sinM = std::sin(m);
  auto place = [&](f32 X, f32 Y, f32* dst) {
    dst[0] = cx + rx * (X * cosM - Y * sinM);
    dst[1] = cy + ry * (X * sinM + Y * cosM);
  };
  const f32 cosT = std::cos(t), sinT = std::sin(t);
  if (std::fabs(t) < 0.001f) {
    // Too short for a curve; the controls would divide by sin t.
    place(cosT, -sinT, out);
    for (int k = 2; k < 8; k += 2) {
      out[k] = out[0];
      out[k + 1] = out[1];
    }
    return 1;
  }
  const f32 k = (1 - cosT) * 4 / 3;
  const f32 y1 = sinT - cosT * k / sinT;
  place(cosT, -sinT, out);
  place(cosT + k, -y1, out + 2);
  place(cosT + k, y1, out + 4);
  place(cosT, sinT, out + 6);
  return 4;
}
