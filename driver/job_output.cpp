#include "driver/job_output.h"

#include "driver/gdi_paths.h"
#include "driver/pdf_output.h"

namespace {

// The conversions of GDI's surfaces and brushes and the path applied to a
// pending image belong to the bitmap-transfer and brush translation, which
// are not here yet: until they are, no blit is held.
class DriverJobOutput final : public JobOutput {
 public:
  bool DrawImage(PdfOutputCanvas* canvas, PendingImage* image) override {
    return DrawOutputImage(canvas, image);
  }
  bool DrawMaskedImage(PdfOutputCanvas* canvas, PendingImage* image, PendingImage* mask) override {
    return DrawOutputMaskedImage(canvas, image, mask);
  }
  bool DrawPath(PdfOutputCanvas* canvas, PathRecord* path) override {
    return DrawOutputPath(canvas, path);
  }
  bool DrawText(PdfOutputCanvas* canvas, TextRecord* text) override {
    return DrawOutputText(canvas, text);
  }
  bool CaptureSurface(SURFOBJ*, XLATEOBJ*, BitmapRecord*) override { return false; }
  bool GetClipPath(CLIPOBJ* clip, ClipShape* out) override { return ::GetClipPath(clip, out); }
  bool GetBrushFill(BRUSHOBJ*, POINTL*, BrushFill*) override { return false; }
  bool ApplyPathToImage(const PathRecord*, PendingImage*) override { return false; }
};

}  // namespace

JobOutput* GetDriverJobOutput() {
  static DriverJobOutput output;
  return &output;
}
