// Figures, clips and paths on the page: GDI's points in their encodings
// become float device coordinates, then PDF paths on the page; a path
// record is stroked or filled with its line attributes and brush.
#include <array>
#include <cmath>
#include <cstring>

#include "driver/driver_guard.h"
#include "driver/output_emitters.h"
#include "driver/pdf_output.h"
#include "pdfwriter/pdf_page.h"

// --- Conversions ----------------------------------------------------------------------

f32 PointValue(u32 value, u32 pointMode) {
  if (pointMode & kPointModeInteger) return static_cast<f32>(static_cast<i32>(value));
  if (pointMode & kPointModeFloat) {
    f32 f;
    std::memcpy(&f, &value, sizeof f);
    return f;
  }
  // 28.4 fixed point; the shift is arithmetic, so -1 is -1/16.
  const i32 fixed = static_cast<i32>(value);
  return static_cast<f32>(fixed & 15) * 0.0625f + static_cast<f32>(fixed >> 4);
}

void ConvertFigures(const std::vector<PathFigure>& figures, u32 pointMode, std::vector<OutputFigure>* out) {
  if (!out) return;
  out->clear();
  out->reserve(figures.size());
  for (const PathFigure& figure : figures) {
    OutputFigure converted;
    converted.kind = (figure.flags & PD_BEZIERS) ? kFigureBeziers : kFigurePolyline;
    if (figure.flags & PD_BEGINSUBPATH) converted.flags |= kFigureBegins;
    if (figure.flags & PD_RESETSTYLE) converted.flags |= kFigureResetsStyle;
    if (figure.flags & PD_ENDSUBPATH) converted.flags |= kFigureEnds;
    if (figure.flags & PD_CLOSEFIGURE) converted.flags |= kFigureCloses;
    converted.points.reserve(figure.points.size());
    for (const RecordPoint& p : figure.points) {
      converted.points.push_back({PointValue(p.x, pointMode), PointValue(p.y, pointMode)});
    }
    out->push_back(std::move(converted));
  }
}

void ConvertClipRects(const std::vector<RECTL>& rects, u32 pointMode, std::vector<OutputFigure>* out) {
  if (!out) return;
  out->clear();
  out->reserve(rects.size());
  for (const RECTL& r : rects) {
    OutputFigure figure;
    figure.kind = kFigureRectangle;
    figure.points = {{PointValue(static_cast<u32>(r.left), pointMode), PointValue(static_cast<u32>(r.top), pointMode)},
                     {PointValue(static_cast<u32>(r.right), pointMode),
                      PointValue(static_cast<u32>(r.bottom), pointMode)}};
    out->push_back(std::move(figure));
  }
}

void ConvertClip(const ClipShape& clip, u32* fillRule, std::vector<OutputFigure>* out) {
  if (!fillRule || !out) return;
  *fillRule = clip.fillRule;
  out->clear();
  if (clip.kind == kClipRectangles && !clip.rects.empty()) {
    ConvertClipRects(clip.rects, clip.pointMode, out);
  } else if (clip.kind == kClipPath && !clip.figures.empty()) {
    ConvertFigures(clip.figures, clip.pointMode, out);
  }
}

bool ConvertPathRecord(const PathRecord& record, OutputPath* out) {
  if (!out) return false;
  const LineAttributes& line = record.line;
  out->lineJoin = line.join;
  out->lineCap = line.cap;
  out->lineWidth = line.width;
  out->miterLimit = line.miterLimit;
  out->dashes.clear();
  for (u32 word : line.styles) {
    f32 length;
    if (line.flags & LA_GEOMETRIC) {
      std::memcpy(&length, &word, sizeof length);
    } else {
      length = static_cast<f32>(static_cast<i32>(word));
    }
    out->dashes.push_back(length);
  }
  out->dashPhase = 0;
  out->penTransform = line.penTransform;
  out->strokeColour = record.strokeColour;
  out->paintMode = record.paintMode;
  out->fillRule = record.fillRule;
  out->fillKind = record.fillKind;
  out->fillColour = 0;
  out->pattern.Reset();
  if (record.fillKind == kFillSolid) {
    out->fillColour = record.fillColour;
  } else {
    const SourceRect whole{0, 0, record.pattern.width, record.pattern.height};
    if (!ConvertRecordBitmap(record.pattern, whole, &out->pattern)) return false;
    out->patternOriginX = record.brushOriginX;
    out->patternOriginY = record.brushOriginY;
  }
  ConvertClip(record.clip, &out->clipFillRule, &out->clip);
  ConvertFigures(record.figures, record.pointMode, &out->figures);
  return true;
}

// --- The page ---------------------------------------------------------------------------

bool OpenPageFrame(PdfOutputCanvas* canvas, PageFrame* out) {
  if (!canvas || !out || !canvas->page) return false;
  PdfOutputDocument* document = canvas->page->document;
  if (!document || !document->GetPdfDocument() || !document->GetResolution()) return false;
  if (!GetOutputPageCanvas(canvas, &out->canvas)) return false;
  out->canvas.GetPaint(&out->paint);
  out->scale = 72.0f / static_cast<f32>(document->GetResolution());
  out->pageHeight = GetPageHeight(canvas->page->pdfPage);
  out->topDown = document->IsTopDown();
  return IsHandleValid(out->paint);
}

bool BuildPdfPath(const PageFrame& frame, const std::vector<OutputFigure>& figures, CVL_Path* out,
                  const CVL_Matrix* toPenSpace) {
  if (!out) return false;
  out->Create();
  if (!IsHandleValid(*out)) return false;
  CVL_Path& path = *out;
  auto map = [&](OutputPoint p) {
    p = frame.Map(p);
    if (!toPenSpace) return p;
    const CVL_Matrix& m = *toPenSpace;
    return OutputPoint{m.a * p.x + m.c * p.y + m.e, m.b * p.x + m.d * p.y + m.f};
  };
  bool open = false;  // a sub-path is current
  for (const OutputFigure& figure : figures) {
    if (toPenSpace && figure.kind == kFigureRectangle && figure.points.size() == 2) {
      // A rectangle through a turn or a stretch is no rectangle: its corners.
      const OutputPoint& a = figure.points[0];
      const OutputPoint& b = figure.points[1];
      const OutputPoint corners[4] = {map(a), map(OutputPoint{b.x, a.y}), map(b), map(OutputPoint{a.x, b.y})};
      path.MoveTo(corners[0].x, corners[0].y);
      for (size_t i = 1; i < 4; ++i) path.LineTo(corners[i].x, corners[i].y);
      path.Close();
      open = true;
      continue;
    }
    // The figure's points on the page, each mapped where it is used.
    struct Mapped {
      const std::vector<OutputPoint>& given;
      const decltype(map)& to;
      size_t size() const { return given.size(); }
      bool empty() const { return given.empty(); }
      OutputPoint operator[](size_t i) const { return to(given[i]); }
    } const points{figure.points, map};
    const bool begins = (figure.flags & kFigureBegins) || !open;
    switch (figure.kind) {
      case kFigurePolyline: {
        if (points.empty()) break;
        size_t next = 0;
        if (begins) {
          path.MoveTo(points[0].x, points[0].y);
          // A figure of one point is a dot.
          if (points.size() == 1) path.LineTo(points[0].x, points[0].y);
          next = 1;
          open = true;
        }
        for (; next < points.size(); ++next) path.LineTo(points[next].x, points[next].y);
        break;
      }
      case kFigureRectangle: {
        if (points.size() != 2) break;
        const f32 rect[4] = {points[0].x, points[0].y, points[1].x - points[0].x, points[1].y - points[0].y};
        path.AddRect(rect);
        open = true;
        break;
      }
      case kFigureBeziers: {
        if (points.empty()) break;
        size_t next = 0;
        if (begins) {
          path.MoveTo(points[0].x, points[0].y);
          next = 1;
          open = true;
        }
        // Points after the last whole curve are dropped.
        for (; next + 3 <= points.size(); next += 3) {
          path.CubicTo(points[next].x, points[next].y, points[next + 1].x, points[next + 1].y, points[next + 2].x,
                       points[next + 2].y);
        }
        break;
      }
      default:
        break;
    }
    if ((figure.flags & kFigureCloses) && open && figure.kind <= kFigureBeziers) path.Close();
  }
  return true;
}

void ApplyClip(const PageFrame& frame, u32 fillRule, const std::vector<OutputFigure>& figures) {
  if (figures.empty()) return;
  CVL_Path path;
  if (!BuildPdfPath(frame, figures, &path)) throw std::bad_alloc();
  if (path.GetEntryCount() == 0) {
    // A clip without area: nothing of the drawing shows.
    const f32 nothing[4] = {0, 0, 0, 0};
    path.AddRect(nothing);
  }
  path.SetFillRule(static_cast<i32>(fillRule));
  frame.canvas.ClipPath(path);
  path.Release();
}

// --- Paths ------------------------------------------------------------------------------

namespace {

// A path and a pattern, released when they go.
struct PathParts {
  CVL_Path path;
  CVL_Pattern pattern;
  CVL_Bitmap tile;
  ~PathParts() {
    path.Release();
    pattern.Release();
    ReleaseDelegateHandle(tile);
  }
};

// Fills with the pattern (parts->tile): one tile is the pattern bitmap at
// the page's resolution, its top-left corner at the brush origin.
void SetPatternFill(const PageFrame& frame, const OutputPath& record, PathParts* parts) {
  const OutputBitmap& pattern = record.pattern;
  CVL_Pattern::Create(&parts->pattern);
  if (!IsHandleValid(parts->pattern)) throw std::bad_alloc();
  // Pattern space is the page's default space whatever the document's
  // pages do with theirs: points, y up.
  const f32 width = static_cast<f32>(pattern.width) * frame.scale;
  const f32 height = static_cast<f32>(pattern.height) * frame.scale;
  const f32 left = static_cast<f32>(record.patternOriginX) * frame.scale;
  const f32 bottom = frame.pageHeight - static_cast<f32>(record.patternOriginY) * frame.scale - height;
  const f32 cell[4] = {left, bottom, width, height};
  parts->pattern.SetBBox(cell);
  parts->pattern.SetXStep(width);
  parts->pattern.SetYStep(height);
  // The tile's unit square on the cell, its top row at the top.
  CVL_Matrix placement;
  placement.a = width;
  placement.e = left;
  if (pattern.topDown) {
    placement.d = height;
    placement.f = bottom;
  } else {
    placement.d = -height;
    placement.f = bottom + height;
  }
  frame.paint.SetBitmapPattern(&parts->pattern, parts->tile, &placement, 2, 75);
}

// The matrix that takes a stroke's pen space onto the page, and back: the
// line's world transform as it acts between page points (the page's y
// runs up where the device's runs down). False for a line without one.
bool PenSpace(const PageFrame& frame, const OutputPath& record, CVL_Matrix* toPage, CVL_Matrix* toPen) {
  const std::array<f32, 4>& m = record.penTransform;
  if (!(record.paintMode & kPaintStroke) || m == std::array<f32, 4>{1, 0, 0, 1}) return false;
  // Negated where the page flips y; a zero stays 0 (never written "-0").
  auto flipped = [&](f32 v) { return frame.topDown || v == 0 ? v : -v; };
  *toPage = CVL_Matrix{m[0], flipped(m[1]), flipped(m[2]), m[3], 0, 0};
  const f32 determinant = toPage->a * toPage->d - toPage->b * toPage->c;
  if (!std::isfinite(determinant) || determinant == 0) return false;
  auto over = [&](f32 v) { return v == 0 ? 0 : v / determinant; };
  *toPen = CVL_Matrix{over(toPage->d), over(-toPage->b), over(-toPage->c), over(toPage->a), 0, 0};
  return true;
}

}  // namespace

bool EmitPath(PdfOutputCanvas* canvas, const OutputPath& record) {
  PageFrame frame;
  if (!OpenPageFrame(canvas, &frame)) return false;
  // A pen that its transform stretches unlike in different directions: the
  // path goes back into the pen's space and is stroked through the
  // transform, with the pen's own width and dashes.
  CVL_Matrix toPage, toPen;
  const bool penSpace = PenSpace(frame, record, &toPage, &toPen);
  PathParts parts;
  if (!BuildPdfPath(frame, record.figures, &parts.path, penSpace ? &toPen : nullptr)) throw std::bad_alloc();
  // Nothing to paint: no save level either.
  if (parts.path.GetEntryCount() == 0) return false;
  parts.path.SetFillRule(static_cast<i32>(record.fillRule));
  const bool patternFill = (record.paintMode & kPaintFill) && record.fillKind != kFillSolid;
  if (patternFill && !CreateRecordBitmap(record.pattern, &parts.tile)) return false;
  SaveLevel level(frame.canvas, !record.clip.empty());
  if (!level.Open()) return false;
  ApplyClip(frame, record.clipFillRule, record.clip);
  const CVL_Paint& paint = frame.paint;
  paint.SetPaintMode(static_cast<i32>(record.paintMode));
  if (record.paintMode & kPaintStroke) paint.SetRGBColor(record.strokeColour, 1);
  if (patternFill) {
    SetPatternFill(frame, record, &parts);
  } else if (record.paintMode & kPaintFill) {
    paint.SetRGBColor(record.fillColour, 2);
  }
  if (record.paintMode & kPaintStroke) {
    // Line state only for strokes, all of it: a path drawn without a save
    // level of its own finds the last one's in force.
    paint.SetLineJoin(static_cast<i32>(record.lineJoin));
    paint.SetLineCap(static_cast<i32>(record.lineCap));
    paint.SetMiterLimit(record.miterLimit);
    paint.SetLineWidth(frame.Length(record.lineWidth));
    if (!record.dashes.empty()) {
      std::vector<f32> dashes;
      dashes.reserve(record.dashes.size());
      for (f32 length : record.dashes) dashes.push_back(frame.Length(length));
      paint.SetDash(record.dashPhase, &dashes);
    } else {
      paint.EnableDash(false);
    }
  }
  frame.canvas.DrawPath(parts.path, penSpace ? &toPage : nullptr, -1);
  return true;
}

bool DrawOutputPath(PdfOutputCanvas* canvas, PathRecord* path) {
  return CallGuarded(false, [&] {
    PageFrame frame;
    OutputPath out;
    return path && OpenPageFrame(canvas, &frame) && ConvertPathRecord(*path, &out) && EmitPath(canvas, out);
  });
}
