// One filled path of many points on one page, through the canvas and with
// cairo's PDF surface: a polyline of 100,000 to 800,000 points and 10,000 to
// 160,000 closed rectangles (four points each), the whole document written.
// Prints the median of five runs in nanoseconds per point for both, their
// ratio (ours over cairo's), and how the time per point of ours grows from
// the smallest path to the largest (near 1 when the cost is linear).
//
//   path_bench

#include <cairo-pdf.h>
#include <cairo.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "bench/canvas_page.h"
#include "pdfwriter/pdf_stream.h"

namespace {

constexpr float kPageWidth = 595;
constexpr float kPageHeight = 842;

// The points of a path: a polyline zig-zagging over the page, or rectangles
// in rows, each a figure of four points that is closed.
struct Shape {
  bool rectangles = false;
  long figures = 0;  // points of the polyline, or rectangles

  long Points() const { return rectangles ? 4 * figures : figures; }
  // Calls moveTo, lineTo and close as a path builder does.
  template <typename Move, typename Line, typename Close>
  void Trace(Move moveTo, Line lineTo, Close close) const {
    if (!rectangles) {
      for (long i = 0; i < figures; ++i) {
        const float x = 20 + static_cast<float>(i % 1000) * 0.55f;
        const float y = 20 + static_cast<float>((i / 1000) % 800) + (i % 2 ? 3.0f : 0.0f);
        if (i == 0) moveTo(x, y);
        else lineTo(x, y);
      }
      return;
    }
    for (long i = 0; i < figures; ++i) {
      const float x = 20 + static_cast<float>(i % 400) * 1.3f, y = 20 + static_cast<float>((i / 400) % 600) * 1.3f;
      moveTo(x, y);
      lineTo(x + 1, y);
      lineTo(x + 1, y + 1);
      lineTo(x, y + 1);
      close();
    }
  }
};

bool DrawOurs(const Shape& shape, const char* file) {
  CVL_Stream* out = OpenFileStreamA(file, kStreamModeCreate | 1);
  CVL_PDFDocumentEx_Data* doc = nullptr;
  if (!out || !CreatePdfDocument(&doc, 0, out, nullptr, nullptr, 72, 0, NewPdfPageCanvas)) return false;
  bench::CanvasPage page = bench::OpenCanvasPage(doc, kPageWidth, kPageHeight);
  const CVL_Paint& paint = page.paint;
  paint.SetPaintMode(2);
  paint.SetRGBColor(0x204080, 2);
  CVL_Path path;
  path.Create();
  shape.Trace([&](float x, float y) { path.MoveTo(x, y); }, [&](float x, float y) { path.LineTo(x, y); },
              [&] { path.Close(); });
  page.canvas.DrawPath(path, nullptr, -1);
  path.Release();
  bool ok = bench::FinishCanvasPage(&page);
  ok = GetDocumentProgress(doc)->Step(nullptr) == kProgressFinished && ok;
  ok = ClosePdfDocument(&doc) && ok;
  ReleaseStream(out);
  return ok;
}

bool DrawCairo(const Shape& shape, const char* file) {
  cairo_surface_t* surface = cairo_pdf_surface_create(file, kPageWidth, kPageHeight);
  cairo_t* cr = cairo_create(surface);
  cairo_set_source_rgb(cr, 0x20 / 255.0, 0x40 / 255.0, 0x80 / 255.0);
  shape.Trace([&](float x, float y) { cairo_move_to(cr, x, y); }, [&](float x, float y) { cairo_line_to(cr, x, y); },
              [&] { cairo_close_path(cr); });
  cairo_fill(cr);
  cairo_show_page(cr);
  cairo_destroy(cr);
  cairo_surface_finish(surface);
  const bool ok = cairo_surface_status(surface) == CAIRO_STATUS_SUCCESS;
  cairo_surface_destroy(surface);
  return ok;
}

// The median of five runs, in nanoseconds per point; negative on failure.
double Median(const Shape& shape, const std::function<bool(const Shape&, const char*)>& draw,
              const std::string& file) {
  std::vector<double> runs;
  for (int run = 0; run < 5; ++run) {
    const auto start = std::chrono::steady_clock::now();
    if (!draw(shape, file.c_str())) return -1;
    runs.push_back(std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count() /
                   static_cast<double>(shape.Points()));
    unlink(file.c_str());
  }
  std::sort(runs.begin(), runs.end());
  return runs[runs.size() / 2];
}

}  // namespace

int main() {
  const char* tmp = std::getenv("TMPDIR");
  const std::string file = std::string(tmp ? tmp : "/tmp") + "/path_bench_" + std::to_string(getpid()) + ".pdf";
  std::printf("%-28s %10s %10s %6s\n", "path", "ours ns/pt", "cairo ns/pt", "ratio");
  for (bool rectangles : {false, true}) {
    const std::vector<long> sizes = rectangles ? std::vector<long>{10000, 40000, 160000}
                                               : std::vector<long>{100000, 200000, 400000, 800000};
    double first = 0, last = 0;
    for (long size : sizes) {
      const Shape shape{rectangles, size};
      const double ours = Median(shape, DrawOurs, file), cairo = Median(shape, DrawCairo, file);
      if (ours < 0 || cairo < 0) {
        std::fprintf(stderr, "a run failed\n");
        return 1;
      }
      if (first == 0) first = ours;
      last = ours;
      const std::string name = std::to_string(size) + (rectangles ? " rectangles" : " points");
      std::printf("%-28s %10.1f %10.1f %6.2f\n", name.c_str(), ours, cairo, ours / cairo);
      std::fflush(stdout);
    }
    std::printf("ours, time per point, largest / smallest %s: %.2f\n", rectangles ? "rectangles" : "polyline",
                last / first);
  }
  return 0;
}
