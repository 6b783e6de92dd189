// Text of a face whose program stays out of the file (its licence refuses
// embedding, the job asks for none, or the program does not load whole):
// its glyphs are filled from the face's own outlines, where the text path
// would have set them (output_emitters.h): one form a glyph and document,
// placed once a use; a bold run as one path stroked with the bold pen.
#include <algorithm>
#include <cmath>
#include <vector>

#include "common/utf16.h"
#include "driver/font_cache.h"
#include "driver/output_emitters.h"
#include "driver/pdf_output.h"
#include "pdfdraw/page_resources.h"

namespace {

// Where a reader hangs a glyph in vertical writing, in thousandths of the
// em: half its width across, this far down (the default vertical metrics,
// which the document's fonts keep).
constexpr f32 kVerticalOriginY = 880;

struct OwnedPath {
  CVL_Path path;
  OwnedPath() { path.Create(); }
  ~OwnedPath() { path.Release(); }
  OwnedPath(const OwnedPath&) = delete;
  OwnedPath& operator=(const OwnedPath&) = delete;
};

// Where a glyph is drawn, as a reader draws it through the text matrix the
// text path writes for it: its outline (one em, y up) in text space (the
// font size; in vertical writing hung from where readers hang it), and text
// space on the page (the synthetic slant, glyph space turned upright on a
// top-down page, the run's scales and angle, at the glyph's device
// position).
struct GlyphPlacement {
  CVL_Matrix outline;
  CVL_Matrix text;
};

GlyphPlacement PlaceGlyph(PdfOutputCanvas* canvas, const PageFrame& frame, const OutputText* text, u8 rotate,
                          bool italic, f32 width, const GlyphPosition& at) {
  GlyphPlacement place;
  const f32 size = text->size;
  place.outline = CVL_Matrix{size, 0, 0, size, 0, 0};
  if (rotate) {
    place.outline.e = -width / 2000 * size;
    place.outline.f = -kVerticalOriginY / 1000 * size;
  }
  CVL_Matrix run;
  ApplyTextTransform(canvas, text, rotate, at.x, at.y, &run);
  CVL_Matrix& m = place.text;
  if (italic) {
    if (rotate)
      m.Skew(-kSyntheticItalicSlant, 0, false);
    else
      m.Skew(0, kSyntheticItalicSlant, false);
  }
  if (frame.topDown) m.Scale(1, -1, false);
  CVL_Matrix linear = run;
  linear.e = linear.f = 0;
  MultiplyMatrix(&m, &m, &linear);
  // A top-down page's text matrix puts the origin back by glyph space's
  // turn within its unit square (ApplyTextTransform).
  m.e = run.e + (frame.topDown ? run.c : 0);
  m.f = run.f + (frame.topDown ? run.d : 0);
  return place;
}

// Appends the glyph's outline to the path, mapped by m; false when the
// glyph has none.
bool AppendGlyph(IVL_FontFaceDelegate* face, u32 glyph, const CVL_Matrix& m, CVL_Path path) {
  const u32 before = path.GetEntryCount();
  if (!face->GetGlyphOutline(glyph, path)) return false;
  PathPoint* entries = path.GetEntries();
  for (u32 i = before; i < path.GetEntryCount(); ++i) {
    PathPoint& p = entries[i];
    if (p.verb == kPathClose) continue;
    const f32 x = p.x, y = p.y;
    p.x = m.a * x + m.c * y + m.e;
    p.y = m.b * x + m.d * y + m.f;
  }
  return path.GetEntryCount() > before;
}

}  // namespace

bool EmitOutlineText(PdfOutputCanvas* canvas, const OutputText* text, CVL_FontFace face, bool symbol,
                     const std::vector<u32>& codes, u32 style) {
  PageFrame frame;
  if (!text || !IsHandleValid(face) || !OpenPageFrame(canvas, &frame)) return false;
  FontCache* cache = canvas->page->document->GetFontCache();
  FontCache::FaceMetrics* metrics = cache ? cache->GetFaceMetrics(face) : nullptr;
  IVL_FontFaceDelegate* delegate = face.Get();
  const u32 faceStyle = delegate->GetStyleFlags();
  const bool bold = (style & kTextStyleBold) && !(faceStyle & kFontStyleBold);
  const bool italic = (style & kTextStyleItalic) && !(faceStyle & kFontStyleItalic);
  // Each glyph is a form of its outline (one per glyph and document),
  // placed where its text matrix puts it: a glyph used a thousand times is
  // written once. A bold pen is drawn in page space, as readers stroke text,
  // round the run's outlines as one path.
  CVL_PDFDocumentEx_Data* document = canvas->page->document->GetPdfDocument();
  OwnedPath boldOutlines;
  if (!IsHandleValid(boldOutlines.path)) return false;
  struct Placed {
    CVL_PDFResourceEx_Data* form;
    CVL_Matrix matrix;
  };
  std::vector<Placed> placed;
  const i32 unitsPerEm = delegate->GetUnitsPerEm();
  i32 defaultWidth = unitsPerEm > 0 ? static_cast<i32>(static_cast<i64>(delegate->GetMissingWidth()) * 1000 / unitsPerEm) : 0;
  if (defaultWidth < 1) defaultWidth = 1000;
  const size_t count = std::min(codes.size(), text->devicePositions.size());
  placed.reserve(count);
  f32 pen = 0;
  for (size_t i = 0; i < count;) {
    // One glyph a position; in text, one a character (a surrogate pair's
    // second unit has a position of its own, which is not used).
    size_t next = i + 1;
    u32 glyph;
    const u8 rotate = text->verticalFace && codes[i] > kLastLatinCode ? 1 : 0;
    if (text->glyphIndexMode) {
      glyph = i < text->glyphs.size() ? text->glyphs[i] : 0;
      if (rotate) {
        if (const u32 form = delegate->GetVerticalGlyph(glyph)) glyph = form;
      }
    } else if (symbol) {
      glyph = SymbolGlyphs(face, text->text.substr(i, 1), rotate)[0];
    } else {
      size_t at = i;
      const u32 code = NextCodePoint(text->text.data(), text->text.size(), &at);
      next = at;
      glyph = delegate->GetGlyphIndex(code, rotate);
    }
    // The width the document's font would give the glyph (its default
    // width for one it does not list, such as glyph 0).
    i32 width = rotate && metrics ? metrics->GlyphWidth(glyph) : 0;
    if (width < 0) width = defaultWidth;
    const GlyphPlacement place =
        PlaceGlyph(canvas, frame, text, rotate, italic, static_cast<f32>(width), text->devicePositions[i]);
    if (bold) {
      CVL_Matrix page;
      MultiplyMatrix(&page, &place.outline, &place.text);
      AppendGlyph(delegate, glyph, page, boldOutlines.path);
      CVL_Matrix run;
      ApplyTextTransform(canvas, text, rotate, 0, 0, &run);
      pen = run.ScaleLength(text->size) * kSyntheticBoldWidth;
    } else if (CVL_PDFResourceEx_Data* form = GetGlyphFormResource(
                   document, delegate, glyph, -place.outline.e / text->size, -place.outline.f / text->size)) {
      // The form's em scaled by the font size, then text space on the page.
      const CVL_Matrix em{text->size, 0, 0, text->size, 0, 0};
      CVL_Matrix m;
      MultiplyMatrix(&m, &em, &place.text);
      // A top-down page turns a form upright within its unit square:
      // placed so that it lands where m puts it.
      if (frame.topDown) m = CVL_Matrix{m.a, m.b, -m.c, -m.d, m.e + m.c, m.f + m.d};
      placed.push_back({form, m});
    }
    i = next;
  }
  // A run of spaces draws nothing, and needs no save level either.
  if (placed.empty() && boldOutlines.path.GetEntryCount() == 0) return true;
  SaveLevel level(frame.canvas, !text->clip.empty());
  if (!level.Open()) return false;
  ApplyClip(frame, text->clipFillRule, text->clip);
  const CVL_Paint& paint = frame.paint;
  if (bold) {
    paint.SetPaintMode(kPaintStroke | kPaintFill);
    paint.SetRGBColor(text->colour, 3);
    paint.SetLineJoin(0);
    paint.SetLineCap(0);
    paint.SetMiterLimit(10);
    paint.SetLineWidth(pen);
    paint.EnableDash(false);
    boldOutlines.path.SetFillRule(kFillNonZero);
    frame.canvas.DrawPath(boldOutlines.path, nullptr, -1);
    return true;
  }
  paint.SetPaintMode(kPaintFill);
  paint.SetRGBColor(text->colour, 2);
  for (const Placed& glyph : placed) frame.canvas.DrawForm(glyph.form, &glyph.matrix);
  return true;
}
