// Images, forms and shadings on the canvas: each is a page resource placed
// with "Do" or "sh" between "q" and "Q".
#include "pdfdraw/canvas.h"

#include "pdfdraw/page_resources.h"
#include "pdfdraw/shading.h"

namespace {

CVL_Matrix RectMatrix(const f32 rect[4]) {
  CVL_Matrix m;
  m.a = rect[2];
  m.d = rect[3];
  m.e = rect[0];
  m.f = rect[1];
  return m;
}

bool HasArea(const f32 rect[4]) { return rect && rect[2] > 0 && rect[3] > 0; }

bool FrameInRange(IVL_ImageSourceDelegate* source, i32 frame) {
  return source && frame >= 0 && frame < source->GetFrameCount();
}

}  // namespace

// Each of these checks first that the page still takes drawing, under the
// canvas lock (held on while the document writes the resource), so that a
// refused call writes nothing to the file.

void CVL_PDFCanvasDelegate::DrawMaskedImage(CVL_Bitmap image, bool asImageMask,
                                            const CVL_Matrix* matrix, CVL_Bitmap mask) {
  if (!IsHandleValid(image)) return;
  std::lock_guard<canvas_detail::CanvasMutex> lock(lock_);
  if (!AcceptsDrawing()) return;
  if (auto* resource = GetMaskedImageResource(document_, image, asImageMask, mask)) {
    DrawXObject(resource, matrix, -1);
  }
}

void CVL_PDFCanvasDelegate::DrawImage(CVL_Bitmap image, const CVL_Matrix* matrix, i32 quality) {
  if (!IsHandleValid(image)) return;
  std::lock_guard<canvas_detail::CanvasMutex> lock(lock_);
  if (!AcceptsDrawing()) return;
  if (auto* resource = GetImageResourceForCanvas(document_, image, quality)) {
    DrawXObject(resource, matrix, -1);
  }
}

void CVL_PDFCanvasDelegate::DrawImageInRect(CVL_Bitmap image, const f32 rect[4], i32 quality) {
  if (!IsHandleValid(image) || !HasArea(rect)) return;
  std::lock_guard<canvas_detail::CanvasMutex> lock(lock_);
  if (!AcceptsDrawing()) return;
  if (auto* resource = GetImageResourceForCanvas(document_, image, quality)) {
    DrawXObjectInRect(resource, rect, -1);
  }
}

void CVL_PDFCanvasDelegate::DrawImageSource(IVL_ImageSourceDelegate* source,
                                            const CVL_Matrix* matrix, i32 frame) {
  if (!FrameInRange(source, frame)) return;
  std::lock_guard<canvas_detail::CanvasMutex> lock(lock_);
  if (!AcceptsDrawing()) return;
  if (auto* resource =
          GetImageSourceResourceForCanvas(document_, source, kDefaultJpegQuality, frame)) {
    DrawXObject(resource, matrix, -1);
  }
}

void CVL_PDFCanvasDelegate::DrawImageSourceInRect(IVL_ImageSourceDelegate* source,
                                                  const f32 rect[4], i32 frame) {
  if (!FrameInRange(source, frame) || !HasArea(rect)) return;
  std::lock_guard<canvas_detail::CanvasMutex> lock(lock_);
  if (!AcceptsDrawing()) return;
  if (auto* resource =
          GetImageSourceResourceForCanvas(document_, source, kDefaultJpegQuality, frame)) {
    DrawXObjectInRect(resource, rect, -1);
  }
}

void CVL_PDFCanvasDelegate::DrawShading(CVL_Gradient gradient, const CVL_Matrix* matrix,
                                        i32 artifactKind) {
  if (!IsHandleValid(gradient)) return;
  // Refused before the shading is made, so that a late call writes nothing.
  std::lock_guard<canvas_detail::CanvasMutex> lock(lock_);
  if (!AcceptsDrawing()) return;
  if (auto* shading = GetShadingResource(document_, gradient)) {
    CVL_Matrix placement = matrix ? *matrix : CVL_Matrix();
    PaintShading(shading, &placement, artifactKind);
  }
}

bool CVL_PDFCanvasDelegate::BeginPlacement(CVL_PDFResourceEx_Data* resource, StringRef category,
                                           i32 artifactKind, PdfTextStream& text,
                                           std::string* name) {
  if (!AcceptsDrawing()) return false;
  GetResourceName(resource, name);
  AddPageResource(category, *name, resource->number);
  FlushGraphicsState(text);
  if (IsArtifactKind(artifactKind)) text.Append(kArtifactBegin);
  text.Append("q ");
  return true;
}

void CVL_PDFCanvasDelegate::PlaceXObject(CVL_PDFResourceEx_Data* resource,
                                         const CVL_Matrix* matrix, i32 artifactKind) {
  if (!resource) return;
  std::lock_guard<canvas_detail::CanvasMutex> lock(lock_);
  PdfTextStream text;
  std::string name;
  if (!BeginPlacement(resource, "XObject", artifactKind, text, &name)) return;
  const CVL_Matrix m = matrix ? *matrix : CVL_Matrix();
  if (flipY_) {
    WriteMatrixOperator(text, UprightOnFlippedPage(m));
  } else if (!IsIdentityMatrix(m)) {
    WriteMatrixOperator(text, m);
  }
  text.Put('/');
  text.Append(name);
  text.Append(" Do Q\r");
  if (IsArtifactKind(artifactKind)) text.Append(kArtifactEnd);
  AppendOutsideText(text.text());
}

void CVL_PDFCanvasDelegate::DrawXObject(CVL_PDFResourceEx_Data* resource, const CVL_Matrix* matrix,
                                        i32 artifactKind) {
  PlaceXObject(resource, matrix, artifactKind);
}

void CVL_PDFCanvasDelegate::DrawXObjectInRect(CVL_PDFResourceEx_Data* resource, const f32 rect[4],
                                              i32 artifactKind) {
  if (!rect) return;
  const CVL_Matrix m = RectMatrix(rect);
  DrawXObject(resource, &m, artifactKind);
}

void CVL_PDFCanvasDelegate::DrawForm(CVL_PDFResourceEx_Data* resource, const CVL_Matrix* matrix) {
  PlaceXObject(resource, matrix, -1);
}

void CVL_PDFCanvasDelegate::PaintShading(CVL_PDFResourceEx_Data* shading, const CVL_Matrix* matrix,
                                         i32 artifactKind) {
  if (!shading) return;
  std::lock_guard<canvas_detail::CanvasMutex> lock(lock_);
  PdfTextStream text;
  std::string name;
  if (!BeginPlacement(shading, "Shading", artifactKind, text, &name)) return;
  // The matrix first: a soft mask takes the transformation in force where
  // its graphics state is selected, and must follow the shading.
  if (matrix && !IsIdentityMatrix(*matrix)) WriteMatrixOperator(text, *matrix);
  if (CVL_PDFResourceEx_Data* softMask = GetShadingSoftMaskState(shading)) {
    SelectGraphicsState(softMask, text);
  }
  text.Put('/');
  text.Append(name);
  text.Append(" sh Q\r");
  if (IsArtifactKind(artifactKind)) text.Append(kArtifactEnd);
  AppendOutsideText(text.text());
}
