// Draws documents of 1, 100, 1000 and 10,000 pages through the canvas, each
// page with 30 filled rectangles, 10 stroked curves and one 200 x 150 image
// shared by all pages, and the same drawing with cairo's PDF surface; prints
// pages per second, bytes per page and peak memory of both and their ratios
// (ours over cairo's), as peer_runner.h measures them.
//
//   canvas_bench [pages...]

#include <cstring>
#include <string>
#include <vector>

#include "bench/cairo_peer.h"
#include "bench/canvas_page.h"
#include "bench/peer_runner.h"
#include "pdfdraw/canvas.h"
#include "pdfwriter/pdf_document.h"
#include "pdfwriter/pdf_page.h"
#include "pdfwriter/pdf_stream.h"

namespace {

constexpr float kPageWidth = 595;
constexpr float kPageHeight = 842;
constexpr int kImageWidth = 200;
constexpr int kImageHeight = 150;

bool DrawOurs(const char* path, int pages, const std::vector<unsigned char>& rgb) {
  CVL_Bitmap image;
  if (CreateBitmap(&image, kImageWidth, kImageHeight, kBitmapRgb24Pdf, nullptr, 0, 0, 0) != 0) {
    return false;
  }
  for (int y = 0; y < kImageHeight; ++y) {
    std::memcpy(image.GetPixels() + y * image.GetStride(), &rgb[y * kImageWidth * 3],
                kImageWidth * 3);
  }
  CVL_Stream* file = OpenFileStreamA(path, kStreamModeCreate | 1);
  CVL_PDFDocumentEx_Data* doc = nullptr;
  if (!file || !CreatePdfDocument(&doc, 0, file, nullptr, nullptr, 72, 0, NewPdfPageCanvas)) {
    return false;
  }
  bool ok = true;
  for (int page = 0; page < pages && ok; ++page) {
    bench::CanvasPage pdfPage = bench::OpenCanvasPage(doc, kPageWidth, kPageHeight);
    const CVL_Canvas& canvas = pdfPage.canvas;
    const CVL_Paint& paint = pdfPage.paint;

    paint.SetPaintMode(2);
    for (int i = 0; i < 30; ++i) {
      paint.SetRGBColor(static_cast<u32>((page * 31 + i * 97) & 0xFFFFFF), 2);
      CVL_Path rect;
      rect.Create();
      // cairo's top-down coordinates mirrored: the same page.
      const f32 box[4] = {20.0f + (i % 6) * 90, kPageHeight - (40.0f + (i / 6) * 60) - 50, 80, 50};
      rect.AddRect(box);
      canvas.DrawPath(rect, nullptr, -1);
      rect.Release();
    }
    paint.SetPaintMode(1);
    paint.SetLineWidth(2);
    for (int i = 0; i < 10; ++i) {
      const u32 red = static_cast<u32>(i * 255 / 10);
      paint.SetRGBColor((red << 16) | (255 - red), 1);
      const f32 y = kPageHeight - (400.0f + i * 30);
      CVL_Path curve;
      curve.Create();
      curve.MoveTo(30, y);
      curve.CubicTo(150, y + 60, 400, y - 60, 560, y);
      canvas.DrawPath(curve, nullptr, -1);
      curve.Release();
    }
    CVL_Matrix placement;
    placement.a = kImageWidth;
    placement.d = kImageHeight;
    placement.e = 200;
    placement.f = kPageHeight - 650 - kImageHeight;
    canvas.DrawMaskedImage(image, false, &placement, CVL_Bitmap());

    ok = bench::FinishCanvasPage(&pdfPage);
  }
  ok = GetDocumentProgress(doc)->Step(nullptr) == kProgressFinished && ok;
  ok = ClosePdfDocument(&doc) && ok;
  ReleaseStream(file);
  ReleaseDelegateHandle(image);
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<unsigned char> rgb = bench::GradientImage(kImageWidth, kImageHeight);
  return bench::RunPeerComparison(argc, argv, "cairo", [&](bool ours, int pages, const char* path) {
    return ours ? DrawOurs(path, pages, rgb)
                : CairoDrawDocument(path, pages, kPageWidth, kPageHeight, rgb.data(), kImageWidth, kImageHeight,
                                    2, nullptr) == 0;
  });
}
