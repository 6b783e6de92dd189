// Decorations on the canvas: header and footer texts, image and drawn
// watermarks, each a form of its own (decorations.h) placed in the page as a
// pagination artifact, and the header artifacts callers open themselves.
//
// A decoration writes nothing into the page until its form is in the file:
// then, under the canvas lock, the form's name goes into the page's
// resources and its placement into the content, in one append.
#include <algorithm>
#include <cmath>

#include "pdfdraw/canvas.h"
#include "pdfdraw/decorations.h"
#include "pdfdraw/pdf_font.h"

namespace {

using Lock = std::lock_guard<canvas_detail::CanvasMutex>;

// In vertical writing a reader puts a glyph's origin at the middle of its
// top, 880 thousandths of an em above the baseline origin (the default
// vertical metrics; the fonts write no /W2 or /DW2).
constexpr double kVerticalOriginHeight = 0.88;

// Grows box {x, y, width, height} (empty while its width is negative) to the
// point.
void ExtendBox(f32 box[4], double x, double y) {
  const f32 px = static_cast<f32>(x), py = static_cast<f32>(y);
  if (box[2] < 0) {
    box[0] = px, box[1] = py, box[2] = 0, box[3] = 0;
    return;
  }
  ExtendRectToPoint(box, px, py);
}

void ExtendBoxByCorners(f32 box[4], const CVL_Matrix& m, double x0, double y0, double x1,
                        double y1) {
  for (const double x : {x0, x1}) {
    for (const double y : {y0, y1}) ExtendBox(box, m.a * x + m.c * y + m.e, m.b * x + m.d * y + m.f);
  }
}

void Widen(f32 box[4], f32 by) {
  if (!(by > 0)) return;
  box[0] -= by, box[1] -= by, box[2] += 2 * by, box[3] += 2 * by;
}

// The box in form space that a run of glyphs of the face can ink: for each
// glyph, from its origin, its advance (or the face's right edge, when that
// reaches further) across and the face's bounding box up and down, as the
// run's text matrix tm places it, widened by half the bold pen.
void TextRunBox(IVL_FontFaceDelegate* face, u32 vertical, f32 size, const std::vector<u32>& glyphs,
                const std::vector<GlyphPosition>& offsets, const CVL_Matrix& tm, f32 pen,
                f32 box[4]) {
  const i32 em = face->GetUnitsPerEm();
  i32 bounds[4] = {0, 0, 0, 0};
  face->GetBoundingBox(bounds);
  // A face without an em (a bitmap font): one em a glyph, a quarter below.
  const double unit = em > 0 ? static_cast<double>(size) / em : 0;
  const double left = em > 0 ? std::min(0, bounds[0]) * unit : 0;
  const double right = em > 0 ? (static_cast<double>(bounds[0]) + bounds[2]) * unit : size;
  const double bottom = em > 0 ? std::min(0, bounds[1]) * unit : -0.25 * size;
  const double top = em > 0 ? std::max(0.0, (static_cast<double>(bounds[1]) + bounds[3]) * unit)
                            : size;
  box[0] = box[1] = 0, box[2] = box[3] = -1;
  for (size_t i = 0; i < glyphs.size(); ++i) {
    const double advance = em > 0 ? face->GetHorizontalAdvance(RunGlyph(glyphs[i])) * unit : size;
    double x = offsets[i].x, y = offsets[i].y;
    if (vertical) x -= advance / 2, y -= kVerticalOriginHeight * size;
    ExtendBoxByCorners(box, tm, x + left, y + bottom, x + std::max(advance, right), y + top);
  }
  Widen(box, pen / 2);
}

// How far a stroke in the record's line state can reach beyond its path:
// half the width, times the miter limit for miter joins (and at least
// sqrt 2, for square caps on slanted lines).
f32 StrokeReach(const CanvasStateRecord& r) {
  const f32 factor = std::max(1.4142136f, r.lineJoin == 0 ? r.miterLimit : 1.0f);
  return std::fabs(r.lineWidth) / 2 * factor;
}

}  // namespace

// --- Marked content and the page part ------------------------------------------------------

bool CVL_PDFCanvasDelegate::IsOwnPage(i32 pageIndex) {
  CVL_PDFPageEx_Data* page = nullptr;
  GetPdfPage(document_, &page, pageIndex);
  return page && pageDictionary_ && page->value == pageDictionary_;
}

void CVL_PDFCanvasDelegate::PlaceDecoration(u32 formNumber, std::string_view begin,
                                            const CVL_Matrix* placement) {
  CVL_PDFDictionaryEx_Data* resources = PageResources();
  const std::string name = FirstFreeDecorationName(resources, "XObject");
  AddPageResource("XObject", name, formNumber);
  PdfTextStream text;
  FlushGraphicsState(text);
  text.Append(begin);
  text.Append("q ");
  if (placement) WriteMatrixOperator(text, *placement);
  text.Put('/');
  text.Append(name);
  text.Append(" Do Q\r");
  text.Append(kArtifactEnd);
  AppendOutsideText(text.text());
}

// --- Header and footer texts ----------------------------------------------------------------

void CVL_PDFCanvasDelegate::DrawHeaderFooterText(i32 pageIndex, u32 colour, u32, IVL_FontFaceDelegate* face,
                                                 f32 size, u32 vertical, u32 style,
                                                 const std::vector<u32>& glyphs, WideStringRef text,
                                                 const std::vector<GlyphPosition>& positions,
                                                 const CVL_Matrix* matrix,
                                                 const std::vector<u32>* advances) {
  if (!face || glyphs.empty() || positions.size() < glyphs.size()) return;
  Lock lock(lock_);
  if (!AcceptsDrawing() || !IsOwnPage(pageIndex)) return;
  vertical = vertical ? 1 : 0;
  CVL_PDFFontEx_Data* font = GetFontResource(document_, face, vertical);
  if (!font) return;
  std::string fontName;
  GetResourceName(font, &fontName);

  // The form is a content stream of its own: its text state starts as
  // PDF's initial one, whatever the page has in force.
  CanvasStateRecord record;
  record.fontFace.delegate = face;
  record.fontSize = size;
  record.vertical = vertical;
  record.textStyle = style & 0xC0;
  const CVL_Matrix placement = matrix ? *matrix : CVL_Matrix();
  PdfTextStream styles;
  CVL_Matrix styleMatrix;
  u32 boldOn = 0;
  const f32 pen = BuildTextMatrix(styles, &record, &boldOn, &placement, &styleMatrix);
  const CVL_Matrix tm = TextMatrixOf(styleMatrix, &placement);
  std::vector<GlyphPosition> offsets;
  RunOffsets(positions, glyphs.size(), GlyphSpaceMatrix(styleMatrix), &offsets);
  f32 box[4];
  TextRunBox(face, vertical, size, glyphs, offsets, tm, pen, box);

  DecorationForm form(document_);
  if (!form.IsValid()) return;
  CVL_PDFDictionaryEx_Data* dict = form.Dictionary();
  const float identity[6] = {1, 0, 0, 1, 0, 0};
  SetDictionaryMatrix(&dict, "Matrix", identity);
  form.AddResource("Font", fontName, font->number);
  if (!WriteHeaderFooterOptionalContent(document_, form)) return;
  HeaderFooterSettingsRecord settings;
  settings.red = static_cast<u8>(colour >> 16);
  settings.green = static_cast<u8>(colour >> 8);
  settings.blue = static_cast<u8>(colour);
  settings.fontName = fontName;
  settings.fontSize = size;
  WriteHeaderPieceInfo(document_, form, settings);
  const std::string state = form.AddAlphaState(ColorComponent(colour >> 24));
  if (state.empty()) return;

  std::vector<u32> codes;
  UseGlyphs(face, vertical, glyphs, std::u16string(text.view()), advances, &codes);
  PdfTextStream content;
  content.Append("q\n/");
  content.Append(state);
  content.Append(" gs\n/");
  content.Append(fontName);
  WritePdfReal(content, size, -1);
  content.Append(" Tf\r");
  WriteRgbComponents(content, colour);
  content.Append(" rg\r");
  // The bold pen strokes the outlines in the text's colour.
  if (pen > 0) {
    WriteRgbComponents(content, colour);
    content.Append(" RG\r");
  }
  content.Append("BT\n");
  content.Append(styles.text());
  const f32 values[6] = {tm.a, tm.b, tm.c, tm.d, tm.e, tm.f};
  for (int i = 0; i < 6; ++i) WritePdfReal(content, values[i], i ? -1 : 0);
  content.Append(" Tm\n");
  WriteRunWithMoves(content, codes, positions, GlyphSpaceMatrix(styleMatrix));
  content.Append("ET\nQ\n");
  if (!form.Commit(box, content.text())) return;

  PdfTextStream begin;
  WriteHeaderArtifactBegin(begin, text.view());
  PlaceDecoration(form.Number(), begin.text(), nullptr);
}

// --- Watermarks -------------------------------------------------------------------------------

void CVL_PDFCanvasDelegate::DrawImageWatermark(CVL_PDFResourceEx_Data* image, i32 pageIndex,
                                               const CVL_Matrix* matrix, i32 width, i32 height) {
  if (!image || !image->number || width < 1 || height < 1) return;
  Lock lock(lock_);
  if (!AcceptsDrawing() || !IsOwnPage(pageIndex)) return;
  const CVL_Matrix placement = matrix ? *matrix : CVL_Matrix();

  DecorationForm form(document_);
  if (!form.IsValid()) return;
  WatermarkSettingsRecord settings;
  settings.sourceKind = kWatermarkSourceCurrentImage;
  settings.rotation = PlacementRotationDegrees(placement);
  WriteWatermarkPieceInfo(document_, form, settings);
  CVL_PDFDictionaryEx_Data* resources = form.Resources();
  CVL_PDFArrayEx_Data* procSet = nullptr;
  AppendArrayName(&procSet, "PDF");
  AppendArrayName(&procSet, "ImageC");
  SetDictionaryItem(&resources, "ProcSet", procSet);
  std::string imageName;
  GetResourceName(image, &imageName);
  form.AddResource("XObject", imageName, image->number);
  const std::string state = form.AddAlphaState(1);
  if (state.empty()) return;

  const std::string content =
      "q\n/" + state + " gs\n1 0 0 1 0 0 cm\n/" + imageName + " Do Q\n";
  const f32 box[4] = {0, 0, static_cast<f32>(width), static_cast<f32>(height)};
  if (!form.Commit(box, content)) return;

  // Placed as DrawXObject places: upright on a top-down page.
  const CVL_Matrix upright = UprightOnFlippedPage(placement);
  const CVL_Matrix* written = flipY_ ? &upright : IsIdentityMatrix(placement) ? nullptr : &placement;
  PlaceDecoration(form.Number(), kWatermarkArtifactBegin, written);
}

void CVL_PDFCanvasDelegate::DrawWatermarkForm(const CVL_Path& path, i32 pageIndex,
                                              const CVL_Matrix* matrix) {
  if (!IsHandleValid(path)) return;
  Lock lock(lock_);
  // Nothing to paint: nothing at all.
  if (!AcceptsDrawing() || !IsOwnPage(pageIndex) || !Top() || Top()->paintMode == 0 ||
      path.GetEntryCount() == 0) {
    return;
  }
  const CVL_Matrix placement = matrix ? *matrix : CVL_Matrix();

  DecorationForm form(document_);
  if (!form.IsValid()) return;
  std::string content;
  WritePathPaint(&content, path, false, form.Resources(), form.Number());
  if (content.empty()) return;
  f32 box[4];
  path.GetBounds(box);
  const CanvasStateRecord& top = *Top();
  if (top.paintMode == 1 || top.paintMode == 3) Widen(box, StrokeReach(top));
  // The rotation as the page shows it: the placement, then the page's own
  // matrix.
  CVL_Matrix shown;
  MultiplyMatrix(&shown, &placement, &pageMatrix_);
  WatermarkSettingsRecord settings;
  settings.sourceKind = kWatermarkSourceCurrentImage;
  settings.rotation = PlacementRotationDegrees(shown);
  WriteWatermarkPieceInfo(document_, form, settings);
  if (!form.Commit(box, content)) return;

  PlaceDecoration(form.Number(), kWatermarkArtifactBegin,
                  IsIdentityMatrix(placement) ? nullptr : &placement);
}
