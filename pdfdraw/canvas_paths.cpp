// Paths on the canvas: clipping, painting, matrices, and the stroke/fill
// text of forms (the operators themselves: content_operators.h).
#include "pdfdraw/canvas.h"

void CVL_PDFCanvasDelegate::ClipPath(const CVL_Path& path) {
  if (!IsHandleValid(path)) return;
  std::lock_guard<canvas_detail::CanvasMutex> lock(lock_);
  PdfTextStream text;
  WritePathOperators(text, path);
  // An empty path sets no clip: "W n" needs a current path.
  if (text.empty()) return;
  text.Append(path.GetFillRule() == kFillEvenOdd ? "W* n\r" : "W n\r");
  AppendOutsideText(text.text());
}

void CVL_PDFCanvasDelegate::DrawPath(const CVL_Path& path, const CVL_Matrix* matrix,
                                     i32 artifactKind) {
  if (!IsHandleValid(path)) return;
  std::lock_guard<canvas_detail::CanvasMutex> lock(lock_);
  if (!AcceptsDrawing()) return;
  const CanvasStateRecord* top = Top();
  if (!top || top->paintMode == 0) return;
  const u32 mode = top->paintMode;
  PdfTextStream& operators = pathOperators_;
  operators.Clear();
  WritePathOperators(operators, path);
  // Nothing to paint: no operator either ("f" needs a current path).
  if (operators.empty()) return;

  PdfTextStream& text = callText_;
  text.Clear();
  FlushGraphicsState(text);
  const bool artifact = IsArtifactKind(artifactKind);
  if (artifact) text.Append(kArtifactBegin);
  if (matrix) {
    text.Append("q\r");
    if (!IsIdentityMatrix(*matrix)) WriteMatrixOperator(text, *matrix);
  }
  text.Append(operators.text());
  text.Append(PaintOperator(mode, path.GetFillRule()));
  if (matrix) text.Append("Q\r");
  if (artifact) text.Append(kArtifactEnd);
  AppendOutsideText(text.text());
}

void CVL_PDFCanvasDelegate::ConcatMatrix(const CVL_Matrix* matrix) {
  if (!matrix) return;
  std::lock_guard<canvas_detail::CanvasMutex> lock(lock_);
  PdfTextStream text;
  WriteMatrixOperator(text, *matrix);
  AppendOutsideText(text.text());
}

void CVL_PDFCanvasDelegate::WritePathPaint(std::string* out, const CVL_Path& path, bool wrapInSave,
                                           CVL_PDFDictionaryEx_Data* formResources,
                                           u32 formNumber) {
  out->clear();
  if (!IsHandleValid(path)) return;
  std::lock_guard<canvas_detail::CanvasMutex> lock(lock_);
  // Its graphics state goes into the page's resources: refused like drawing
  // once the page has ended.
  if (!AcceptsDrawing() || !Top()) return;
  const CanvasStateRecord& top = *Top();
  const u32 mode = top.paintMode;
  if (mode == 0) return;
  PdfTextStream operators;
  WritePathOperators(operators, path);
  if (operators.empty()) return;

  PdfTextStream text;
  if (wrapInSave) text.Append("q\r");
  std::string part;
  if (mode == 1 || mode == 3) {
    FormatLineState(&part, top);
    text.Append(part);
    FormatRGBColor(&part, top.stroke, 1);
    text.Append(part);
  }
  if (mode == 2 || mode == 3) {
    FormatRGBColor(&part, top.fill, 2);
    text.Append(part);
  }
  // The form selects its own state whatever the page has in force (the form
  // is painted later, where anything may be in force), and leaves the
  // page's state as it was.
  SelectTopGraphicsState(text, kInitialGraphicsStateKey, formResources, formNumber);
  text.Append(operators.text());
  text.Append(PaintOperator(mode, path.GetFillRule()));
  if (wrapInSave) text.Append("Q\r");
  *out = text.text();
}
