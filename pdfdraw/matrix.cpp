#include "pdfdraw/matrix.h"

#include <algorithm>
#include <cmath>

CVL_Matrix* MultiplyMatrix(CVL_Matrix* out, const CVL_Matrix* first, const CVL_Matrix* second) {
  if (!out || !first || !second) return out;
  const CVL_Matrix m1 = *first;
  const CVL_Matrix m2 = *second;
  out->a = m1.a * m2.a + m1.b * m2.c;
  out->b = m1.a * m2.b + m1.b * m2.d;
  out->c = m1.c * m2.a + m1.d * m2.c;
  out->d = m1.c * m2.b + m1.d * m2.d;
  out->e = m1.e * m2.a + m1.f * m2.c + m2.e;
  out->f = m1.e * m2.b + m1.f * m2.d + m2.f;
  return out;
}

void CVL_Matrix::Concat(const CVL_Matrix* other, bool prepend) {
  if (!other) return;
  if (prepend)
    MultiplyMatrix(this, other, this);
  else
    MultiplyMatrix(this, this, other);
}

void CVL_Matrix::ConcatValues(f32 va, f32 vb, f32 vc, f32 vd, f32 ve, f32 vf, bool prepend) {
  const CVL_Matrix other{va, vb, vc, vd, ve, vf};
  Concat(&other, prepend);
}

void CVL_Matrix::Scale(f32 sx, f32 sy, bool prepend) {
  if (prepend) {
    a *= sx;
    b *= sx;
    c *= sy;
    d *= sy;
  } else {
    a *= sx;
    c *= sx;
    e *= sx;
    b *= sy;
    d *= sy;
    f *= sy;
  }
}

namespace {

void Translate(CVL_Matrix& m, f32 tx, f32 ty, bool prepend) {
  if (prepend) {
    m.e += m.a * tx + m.c * ty;
    m.f += m.b * tx + m.d * ty;
  } else {
    m.e += tx;
    m.f += ty;
  }
}

}  // namespace

void CVL_Matrix::Rotate(f32 radians, f32 cx, f32 cy, bool prepend) {
  const f32 cosine = std::cos(radians);
  const f32 sine = std::sin(radians);
  Translate(*this, cx, cy, prepend);
  ConcatValues(cosine, sine, -sine, cosine, 0, 0, prepend);
  Translate(*this, -cx, -cy, prepend);
}

void CVL_Matrix::Skew(f32 angleX, f32 angleY, bool prepend) {
  ConcatValues(1, std::tan(angleX), std::tan(angleY), 1, 0, 0, prepend);
}

namespace {

// The length of a row; with one exact zero, the absolute value of the other.
f32 RowLength(f32 x, f32 y) {
  if (y == 0) return std::fabs(x);
  if (x == 0) return std::fabs(y);
  return std::sqrt(x * x + y * y);
}

}  // namespace

f32 CVL_Matrix::ScaleLength(f32 length) const {
  return length * (RowLength(a, b) + RowLength(c, d)) / 2;
}

void CVL_Matrix::TransformRect(f32 rect[4]) const {
  if (!rect) return;
  const f32 x0 = rect[0], y0 = rect[1];
  const f32 x1 = rect[0] + rect[2], y1 = rect[1] + rect[3];
  const f32 px0 = a * x0 + c * y0 + e, py0 = b * x0 + d * y0 + f;
  const f32 px1 = a * x1 + c * y1 + e, py1 = b * x1 + d * y1 + f;
  rect[0] = px0;
  rect[1] = py0;
  rect[2] = px1 - px0;
  rect[3] = py1 - py0;
}

void ExtendRectToPoint(f32 rect[4], f32 x, f32 y) {
  if (!rect) return;
  const f32 left = std::min(rect[0], x);
  const f32 right = std::max(rect[0] + rect[2], x);
  const f32 top = std::min(rect[1], y);
  const f32 bottom = std::max(rect[1] + rect[3], y);
  rect[0] = left;
  rect[1] = top;
  rect[2] = right - left;
  rect[3] = bottom - top;
}
