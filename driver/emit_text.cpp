// Text records onto the page: the conversion into an output record, the
// cutting of a vertical face's run, the code choice of symbol fonts, the
// run's matrix and the text operations of the canvas (output_emitters.h).
#include <algorithm>
#include <cmath>
#include <numbers>

#include "common/utf16.h"
#include "driver/driver_guard.h"
#include "driver/font_cache.h"
#include "driver/output_emitters.h"
#include "driver/pdf_output.h"
#include "pdfwriter/pdf_tokens.h"
#include "text/text_conv.h"

namespace {

constexpr double kDegree = std::numbers::pi / 180.0;

// A text run: clip, colour, font and style, then show(canvas). A clipped run
// is one text object inside its own save level, restored on every path. A
// run without a clip is drawn at the page's level and leaves its text object
// open, so that the next run continues it (a line start is then a move from
// the last one); whatever the canvas draws next ends it. Every output
// record sets the colours and line state it paints with, so the text's
// state left in force changes nothing else.
template <class Show>
bool DrawTextRun(PdfOutputCanvas* output, u32 clipFillRule, const std::vector<OutputFigure>& clip, u32 colour,
                 CVL_FontFace face, f32 size, u8 vertical, u32 styleFlags, Show&& show) {
  PageFrame frame;
  if (!OpenPageFrame(output, &frame)) return false;
  const auto draw = [&] {
    frame.canvas.BeginText();
    frame.paint.SetRGBColor(colour, 3);
    frame.paint.SetFont(face, size, vertical);
    frame.paint.SetTextStyle(styleFlags);
    show(frame.canvas);
  };
  if (clip.empty()) {
    draw();
    return true;
  }
  SaveLevel level(frame.canvas);
  if (!level.Open()) return false;
  ApplyClip(frame, clipFillRule, clip);
  draw();
  frame.canvas.EndText();
  return true;
}

}  // namespace

bool HasSymbolCharmaps(CVL_FontFace face) {
  if (face.GetCharmapCount() != 2) return false;
  const u32 first = face.GetCharmapEncoding(0), second = face.GetCharmapEncoding(1);
  return (first == kCharmapAppleRoman && second == kCharmapSymbol) ||
         (first == kCharmapSymbol && second == kCharmapAppleRoman);
}

std::vector<u32> SymbolGlyphs(CVL_FontFace face, const std::u16string& units, u8 vertical) {
  std::vector<u32> glyphs;
  glyphs.reserve(units.size());
  for (char16_t unit : units) {
    const u32 wanted = unit < 256 ? kCharmapAppleRoman : kCharmapSymbol;
    if (face.GetCurrentCharmapEncoding() != wanted) face.SelectCharmap(wanted);
    glyphs.push_back(face.GetGlyphIndex(unit, vertical));
  }
  return glyphs;
}

namespace {

// GDI places every unit of the text, the second unit of a surrogate pair
// too; a text run takes one position per character.
std::vector<GlyphPosition> PositionsOfCharacters(const std::u16string& units,
                                                 const std::vector<GlyphPosition>& positions) {
  std::vector<GlyphPosition> out;
  out.reserve(positions.size());
  for (size_t i = 0; i < units.size() && i < positions.size();) {
    out.push_back(positions[i]);
    NextCodePoint(units.data(), units.size(), &i);
  }
  return out;
}

// Positions of a run in vertical writing, whose matrix turns a quarter less
// than the font's angle: turned back by that quarter (within the run's
// scales).
void UndoQuarterTurn(bool bottomUp, f32 hs, f32 vs, std::vector<GlyphPosition>* positions) {
  for (GlyphPosition& p : *positions) {
    const f32 x = p.x * hs, y = p.y * vs;
    // Bottom-up pages turn by -90 degrees, top-down ones by +90.
    p = bottomUp ? GlyphPosition{y / hs, -x / vs} : GlyphPosition{-y / hs, x / vs};
  }
}

// A code point as UTF-16 (kNoCharCode stays as it is: no character).
void AppendCodePoint(u32 code, std::u16string* out) {
  char16_t units[2];
  char16_t* end = units;
  EncodeUtf16Char(code <= 0x10FFFF ? code : kNoCharCode, end);
  out->append(units, end);
}

// The glyphs of a run along its baseline, the characters they stand for
// (empty: none known, the font's charmaps are asked) and where GDI put each:
// x along the baseline, y across it (page coordinates for level text, text
// space for a turned run).
struct LevelGlyphs {
  std::vector<u32> glyphs;
  std::u16string characters;
  std::vector<size_t> characterAt;  // each glyph's first unit in characters
  std::vector<GlyphPosition> positions;
};

// What ShowLevelGlyphs works in, kept from run to run so that a run
// allocates nothing once the room is there: each glyph's width and advance,
// the strings of a line with their adjustments, the glyphs of one string.
// Strings beyond a line's count wait in spare, their room kept.
struct LevelShowRoom {
  std::vector<i32> widths;
  std::vector<double> advances;
  std::vector<std::u16string> strings;
  std::vector<std::u16string> spare;
  std::vector<f32> adjustments;
  std::vector<u32> glyphs;
  std::u16string codes;

  // Starts a line's strings.
  void ClearStrings() {
    while (!strings.empty()) {
      spare.push_back(std::move(strings.back()));
      strings.pop_back();
    }
  }
  // A new last string, empty.
  std::u16string& AddString() {
    if (spare.empty()) return strings.emplace_back();
    strings.push_back(std::move(spare.back()));
    spare.pop_back();
    strings.back().clear();
    return strings.back();
  }
};

// The glyphs [begin, end) of the text as a run along its baseline: glyph
// indices with the characters the face gives them, a symbol face's glyphs by
// their codes, or the glyphs the canvas will write for the characters (one a
// character, a surrogate pair being one), each at its place in where (the
// text's device positions for level text, its text-space ones for a turned
// run).
bool CollectLevelGlyphs(PdfOutputCanvas* canvas, const OutputText* text, CVL_FontFace face, bool symbol,
                        const std::vector<u32>& codes, size_t begin, size_t end,
                        const std::vector<GlyphPosition>& where, LevelGlyphs* run) {
  run->glyphs.clear();
  run->characters.clear();
  run->characterAt.clear();
  run->positions.clear();
  if (text->glyphIndexMode) {
    run->glyphs.assign(text->glyphs.begin() + begin, text->glyphs.begin() + end);
    for (size_t i = begin; i < end; ++i) {
      run->characterAt.push_back(run->characters.size());
      AppendCodePoint(codes[i], &run->characters);
    }
    run->positions.assign(where.begin() + begin, where.begin() + end);
  } else if (symbol) {
    run->glyphs = SymbolGlyphs(face, text->text.substr(begin, end - begin), 0);
    run->positions.assign(where.begin() + begin, where.begin() + end);
  } else {
    FontCache* cache = canvas->page->document->GetFontCache();
    FontCache::FaceMetrics* metrics = cache ? cache->GetFaceMetrics(face) : nullptr;
    if (!metrics) return false;
    run->characters.assign(text->text, begin, end - begin);
    const std::u16string& units = run->characters;
    run->glyphs.reserve(units.size());
    run->characterAt.reserve(units.size());
    run->positions.reserve(units.size());
    for (size_t i = 0; i < units.size();) {
      run->characterAt.push_back(i);
      run->positions.push_back(where[begin + i]);
      run->glyphs.push_back(metrics->GlyphOfCode(NextCodePoint(units.data(), units.size(), &i)));
    }
  }
  return !run->glyphs.empty() && run->positions.size() >= run->glyphs.size();
}

// How a run's baseline lies on the page: the length along it of a
// thousandth of the em, how far a glyph may stand from GDI's place along
// and across it, and the text matrix of a line that starts at pen along the
// baseline and lies at across. A level run's baseline coordinates are page
// coordinates; a turned run's are text space of its first glyph's matrix,
// along the direction its text matrix has as written (the pen moves along
// that one).
struct Baseline {
  double unit = 0;
  double tolerance = 0;
  bool level = true;
  CVL_Matrix origin;             // turned runs: the matrix at the first glyph's place,
  GlyphPosition first{0, 0};     // that place,
  double along[2] = {1, 0};      // its first row as written
  double acrossRow[2] = {0, 1};  // its second row

  CVL_Matrix MatrixAt(PdfOutputCanvas* output, const OutputText* text, double pen, double across) const {
    CVL_Matrix m;
    if (level) {
      ApplyTextTransform(output, text, 0, static_cast<f32>(pen), static_cast<f32>(across), &m);
      return m;
    }
    m = origin;
    m.e = static_cast<f32>(origin.e + pen * along[0] + across * acrossRow[0]);
    m.f = static_cast<f32>(origin.f + pen * along[1] + across * acrossRow[1]);
    return m;
  }

  // A page position in baseline coordinates.
  GlyphPosition Of(GlyphPosition p) const {
    if (level) return p;
    const double det = along[0] * acrossRow[1] - along[1] * acrossRow[0];
    const double x = p.x - first.x, y = p.y - first.y;
    if (!std::isfinite(det) || det == 0) return GlyphPosition{0, 0};
    return GlyphPosition{static_cast<f32>((x * acrossRow[1] - y * acrossRow[0]) / det),
                         static_cast<f32>((y * along[0] - x * along[1]) / det)};
  }
};

// A run as strings of glyphs that the font's own widths place along its
// baseline: the pen goes on by each glyph's width (the font object's,
// FontCache::FaceMetrics, at the font size and scale as written) as long as
// the next glyph stands within half a device pixel of where GDI put it, the
// precision of GDI's positions; a glyph that does not is moved to its place
// by a TJ adjustment (text), or starts a string of its own at its place
// (glyphs, which no TJ array of strings can carry). A glyph out of line, or
// after one without a width, starts a new text matrix.
//
// Where a string starts, where an adjustment takes the pen and where a
// line lies across the baseline are chosen within that half pixel so that
// as many of the following glyphs as possible stand within it too: GDI
// rounds each position to its pixel on its own, so a pen put on one glyph's
// rounded place would stray from the next one's and need adjusting after a
// few glyphs again. A start that serves the following glyphs as well as
// GDI's own position keeps it.
void ShowLevelGlyphs(const CVL_Canvas& canvas, PdfOutputCanvas* output, const OutputText* text, CVL_FontFace face,
                     const Baseline& baseline, const LevelGlyphs& run, LevelShowRoom* room) {
  FontCache* cache = output->page->document->GetFontCache();
  FontCache::FaceMetrics* metrics = cache ? cache->GetFaceMetrics(face) : nullptr;
  const double tolerance = baseline.tolerance;
  const double unit = baseline.unit;
  const bool characters = !text->glyphIndexMode && !run.characterAt.empty();
  const size_t n = run.glyphs.size();
  // Each glyph's width (-1: none) and the advance it gives the pen, looked
  // up once.
  room->widths.resize(n);
  room->advances.resize(n);
  i32* const widths = room->widths.data();
  double* const advances = room->advances.data();
  for (size_t i = 0; i < n; ++i) {
    widths[i] = metrics ? metrics->GlyphWidth(run.glyphs[i]) : -1;
    advances[i] = widths[i] * unit;
  }
  const GlyphPosition* const place = run.positions.data();  // GDI's
  // The characters of glyphs [a, b), into out.
  const auto charactersOf = [&](size_t a, size_t b, std::u16string* out) {
    out->clear();
    if (run.characterAt.empty()) return;
    const size_t from = run.characterAt[a], to = b < n ? run.characterAt[b] : run.characters.size();
    out->assign(run.characters, from, to - from);
  };
  // The pen positions at glyph k, [*lo, *hi], from which glyph k and as many
  // of the glyphs after it as one position serves stand within tolerance
  // (glyphs up to lineEnd, each with a width).
  const auto window = [&](size_t k, size_t lineEnd, double* lo, double* hi) {
    double low = place[k].x - tolerance, high = place[k].x + tolerance;
    double advance = 0;
    for (size_t e = k + 1; e < lineEnd; ++e) {
      advance += advances[e - 1];
      const double from = std::max(low, place[e].x - advance - tolerance);
      const double to = std::min(high, place[e].x - advance + tolerance);
      if (from > to) break;
      low = from, high = to;
    }
    *lo = low, *hi = high;
  };
  std::vector<f32>& adjustments = room->adjustments;
  std::vector<u32>& glyphs = room->glyphs;
  for (size_t start = 0; start < n;) {
    // One text matrix: from start to the first glyph out of line, the line
    // lying where it serves all of them.
    const double startY = place[start].y;
    double acrossLo = startY - tolerance, acrossHi = startY + tolerance;
    size_t lineEnd = start + 1;
    for (; lineEnd < n; ++lineEnd) {
      const double y = place[lineEnd].y;
      if (widths[lineEnd - 1] < 0) break;
      if (y == startY) continue;  // level text: every glyph on the line's y
      const double yLo = y - tolerance, yHi = y + tolerance;
      if (yLo > acrossHi || yHi < acrossLo) break;
      if (yLo > acrossLo) acrossLo = yLo;
      if (yHi < acrossHi) acrossHi = yHi;
    }
    const double across = std::clamp(startY, acrossLo, acrossHi);
    double lo, hi;
    window(start, lineEnd, &lo, &hi);
    double pen = std::clamp(static_cast<double>(place[start].x), lo, hi);
    const CVL_Matrix matrix = baseline.MatrixAt(output, text, pen, across);
    room->ClearStrings();
    adjustments.clear();
    size_t piece = start;
    double piecePen = pen;
    const auto endPiece = [&](size_t end) {
      if (characters) {
        charactersOf(piece, end, &room->AddString());
      } else {
        // A string of glyphs at its own place.
        glyphs.assign(run.glyphs.begin() + piece, run.glyphs.begin() + end);
        const CVL_Matrix at = piece == start ? matrix : baseline.MatrixAt(output, text, piecePen, across);
        charactersOf(piece, end, &room->codes);
        canvas.ShowGlyphs(glyphs, room->codes, &at, nullptr);
      }
      piece = end;
    };
    for (size_t b = start + 1; b < lineEnd; ++b) {
      // On to the next glyph that the pen does not reach within tolerance.
      double reached = pen + advances[b - 1];
      while (std::fabs(reached - place[b].x) <= tolerance && b + 1 < lineEnd) reached += advances[b++];
      pen = reached;
      if (std::fabs(pen - place[b].x) <= tolerance) continue;
      window(b, lineEnd, &lo, &hi);
      if (!characters) {
        endPiece(b);
        pen = piecePen = std::clamp(static_cast<double>(place[b].x), lo, hi);
        continue;
      }
      // A TJ adjustment in whole thousandths of the em, which puts the pen
      // inside the window (within half a thousandth of its middle when it
      // is narrower than one).
      const double target = hi - lo >= unit ? std::clamp(pen, lo + unit / 2, hi - unit / 2) : (lo + hi) / 2;
      double adjustment = std::round((pen - target) / unit);
      // A window too narrow to reach: to GDI's place.
      if (adjustment == 0) adjustment = std::round((pen - place[b].x) / unit);
      if (adjustment == 0) continue;
      endPiece(b);
      adjustments.push_back(static_cast<f32>(adjustment));
      pen -= adjustment * unit;
    }
    endPiece(lineEnd);
    if (characters) canvas.ShowTextAdjusted(room->strings, adjustments, &matrix);
    start = lineEnd;
  }
}

// The baseline of a level run, or of a run turned by the font's angle whose
// first glyph GDI put at first (page coordinates). The tolerance keeps each
// glyph within half a device pixel of GDI's place along both axes of the
// page.
Baseline BaselineOf(PdfOutputCanvas* output, const PageFrame& frame, const OutputText* text, GlyphPosition first) {
  Baseline baseline;
  baseline.level = TextDrawingAngle(text->angle) == 0;
  const double halfPixel = frame.Length(0.5);
  const double size = PdfRealAsWritten(text->size);
  if (baseline.level) {
    // Page units of one thousandth of the em along the baseline.
    baseline.unit = size * PdfRealAsWritten(text->horizontalScale) / 1000.0;
    baseline.tolerance = halfPixel;
    return baseline;
  }
  baseline.unit = size / 1000.0;
  baseline.first = first;
  CVL_Matrix& m = baseline.origin;
  ApplyTextTransform(output, text, 0, first.x, first.y, &m);
  baseline.along[0] = PdfRealAsWritten(m.a);
  baseline.along[1] = PdfRealAsWritten(m.b);
  baseline.acrossRow[0] = m.c;
  baseline.acrossRow[1] = m.d;
  // A shift of d along and across moves a glyph by up to d (|a| + |c|)
  // along x and d (|b| + |d|) along y.
  const double reach = std::max(std::fabs(baseline.along[0]) + std::fabs(m.c),
                                std::fabs(baseline.along[1]) + std::fabs(m.d));
  baseline.tolerance = reach > 0 ? halfPixel / reach : halfPixel;
  return baseline;
}

}  // namespace

f32 TextDrawingAngle(f32 angleDegrees) {
  return std::fabs(angleDegrees) > 0.3f ? angleDegrees : 0.0f;
}

bool ConvertTextRecord(const TextRecord* record, OutputText* out) {
  if (!record || !out || !record->text || !record->familyName || !record->faceName ||
      !record->styleName || !record->uniqueName || record->glyphCount == 0)
    return false;
  const size_t n = record->glyphCount;
  if (record->textX.size() < n || record->textY.size() < n || record->deviceX.size() < n ||
      record->deviceY.size() < n)
    return false;
  out->familyName = record->familyName;
  out->styleName = record->styleName;
  out->faceName = record->faceName;
  out->uniqueName = record->uniqueName;
  out->glyphCount = record->glyphCount;
  out->glyphIndexMode = record->glyphIndexText;
  out->glyphs.clear();
  out->text.clear();
  if (record->glyphIndexText)
    out->glyphs.assign(record->text, record->text + n);
  else
    out->text.assign(record->text, n);
  out->size = record->size;
  out->colour = record->colour;
  out->angle = record->angle;
  out->descent = record->descent;
  out->maxAdvance = record->maxAdvance;
  out->simulatedBold = record->simulatedBold;
  out->simulatedItalic = record->simulatedItalic;
  out->verticalFace = record->verticalFace;
  out->fontProgram = record->fontProgram;
  out->fontProgramSize = record->fontProgramSize;
  out->horizontalScale = record->horizontalScale;
  out->verticalScale = record->verticalScale;
  out->textPositions.resize(n);
  out->devicePositions.resize(n);
  for (size_t i = 0; i < n; ++i) {
    out->textPositions[i] = {record->textX[i], record->textY[i]};
    out->devicePositions[i] = {record->deviceX[i], record->deviceY[i]};
  }
  ConvertClip(record->clip, &out->clipFillRule, &out->clip);
  out->embedRequest = record->embedRequest;
  return true;
}

void ApplyTextTransform(PdfOutputCanvas* canvas, const OutputText* text, u8 rotateRun, f32 x, f32 y,
                        CVL_Matrix* out) {
  *out = CVL_Matrix();
  PageFrame frame;
  if (!text || !OpenPageFrame(canvas, &frame)) return;
  double angle = TextDrawingAngle(text->angle);
  double dx = 0, dy = 0;
  if (rotateRun) {
    // Vertical writing hangs each glyph from the middle of its em box, which
    // GDI stands on the descent line: half an em from there towards the
    // glyphs' tops. (The em, not the font's widest advance, which in a CJK
    // font may be several ems.)
    const double offset = text->size * 0.5 - text->descent;
    dx = offset * std::sin(angle * kDegree);
    dy = offset * std::cos(angle * kDegree) * (frame.topDown ? -1 : 1);
    angle -= 90;
  }
  const f32 hs = text->horizontalScale, vs = text->verticalScale;
  if (!frame.topDown) {
    *out = CVL_Matrix{hs, 0, 0, vs, static_cast<f32>(x + dx), static_cast<f32>(y + dy)};
    if (angle != 0) out->Rotate(static_cast<f32>(-angle * kDegree), -out->e, -out->f, false);
    return;
  }
  *out = CVL_Matrix{1, 0, 0, 1, static_cast<f32>(x + dx), static_cast<f32>(y + dy)};
  out->Scale(hs, vs, true);
  if (angle != 0) out->Rotate(static_cast<f32>(angle * kDegree), -out->e, -out->f, false);
  // The canvas turns glyph space upright within its unit square on a
  // top-down page, which moves the origin by (c, d).
  out->e -= out->c;
  out->f -= out->d;
}

bool EmitGlyphRun(PdfOutputCanvas* canvas, const std::vector<u32>& glyphs,
                  const std::vector<GlyphPosition>& positions, u32 colour, CVL_FontFace face, f32 size,
                  u8 vertical, u32 styleFlags, const CVL_Matrix& matrix, u32 clipFillRule,
                  const std::vector<OutputFigure>& clip) {
  if (glyphs.empty() || positions.size() < glyphs.size()) return false;
  static const std::u16string kNoCodes;
  return DrawTextRun(canvas, clipFillRule, clip, colour, face, size, vertical, styleFlags, [&](const CVL_Canvas& c) {
    c.ShowGlyphRun(glyphs, kNoCodes, positions, &matrix, nullptr);
  });
}

bool EmitText(PdfOutputCanvas* canvas, OutputText* text) {
  PageFrame frame;
  if (!text || !OpenPageFrame(canvas, &frame)) return false;
  if (!frame.topDown) {
    text->size = frame.Length(text->size);
    text->descent = frame.Length(text->descent);
    text->maxAdvance = frame.Length(text->maxAdvance);
    // Text-space positions serve a vertical face's upright runs only.
    for (auto* positions : {&text->textPositions, &text->devicePositions}) {
      if (positions == &text->textPositions && !text->verticalFace) continue;
      for (GlyphPosition& p : *positions) {
        const OutputPoint on = frame.Map({p.x, p.y});
        p = {on.x, on.y};
      }
    }
  }
  CVL_FontFace face;
  if (!ResolveFont(canvas, text, &face)) return false;
  const bool symbol = !text->glyphIndexMode && HasSymbolCharmaps(face);
  const u32 style = (text->simulatedBold ? kTextStyleBold : 0) | (text->simulatedItalic ? kTextStyleItalic : 0);

  // The thread's working room for its runs (EmitText is never re-entered):
  // what a run needs is there from the first run on.
  thread_local struct {
    std::vector<u32> codes;
    std::vector<GlyphPosition> turned;
    LevelGlyphs run;
    LevelShowRoom show;
  } scratch;
  std::vector<u32>& codes = scratch.codes;
  LevelShowRoom& show = scratch.show;
  codes.clear();
  if (text->glyphIndexMode)
    face.GetCharCodes(text->glyphs, &codes);
  else
    codes.assign(text->text.begin(), text->text.end());
  const size_t count = std::min<size_t>(codes.size(), text->textPositions.size());
  if (count == 0) return false;
  // A face whose program stays out of the file is drawn from its outlines;
  // the text below, in its font without glyphs, only carries the characters.
  if (face.Get()->GetEmbedFlag() == kEmbedCharactersOnly && !EmitOutlineText(canvas, text, face, symbol, codes, style))
    return false;

  // Runs: the whole text, or a vertical face's stretches of Latin and other
  // codes; the others are drawn upright in vertical writing.
  for (size_t begin = 0; begin < count;) {
    size_t end = count;
    u8 rotate = 0;
    if (text->verticalFace) {
      rotate = codes[begin] > kLastLatinCode ? 1 : 0;
      end = begin + 1;
      while (end < count && (codes[end] > kLastLatinCode) == (rotate != 0)) ++end;
    }
    if (!rotate) {
      // Along the baseline, level or turned: strings of glyphs where the
      // font's widths place them.
      const Baseline baseline = BaselineOf(canvas, frame, text, text->devicePositions[begin]);
      // A turned run's places in its baseline's coordinates: those of its
      // own glyphs, each converted once.
      std::vector<GlyphPosition>& turned = scratch.turned;
      if (!baseline.level) {
        turned.resize(text->devicePositions.size());
        for (size_t i = begin; i < end; ++i) turned[i] = baseline.Of(text->devicePositions[i]);
      }
      const std::vector<GlyphPosition>& where = baseline.level ? text->devicePositions : turned;
      LevelGlyphs& run = scratch.run;
      if (!CollectLevelGlyphs(canvas, text, face, symbol, codes, begin, end, where, &run)) return false;
      const bool drawn =
          DrawTextRun(canvas, text->clipFillRule, text->clip, text->colour, face, text->size, 0, style,
                      [&](const CVL_Canvas& c) { ShowLevelGlyphs(c, canvas, text, face, baseline, run, &show); });
      if (!drawn) return false;
      begin = end;
      continue;
    }
    std::vector<GlyphPosition> positions(text->textPositions.begin() + begin,
                                         text->textPositions.begin() + end);
    if (rotate) UndoQuarterTurn(!frame.topDown, text->horizontalScale, text->verticalScale, &positions);
    CVL_Matrix matrix;
    const GlyphPosition& first = text->devicePositions[begin];
    ApplyTextTransform(canvas, text, rotate, first.x, first.y, &matrix);

    bool drawn;
    if (text->glyphIndexMode) {
      const std::vector<u32> glyphs(text->glyphs.begin() + begin, text->glyphs.begin() + end);
      drawn = EmitGlyphRun(canvas, glyphs, positions, text->colour, face, text->size, rotate, style,
                           matrix, text->clipFillRule, text->clip);
    } else if (symbol) {
      const std::vector<u32> glyphs = SymbolGlyphs(face, text->text.substr(begin, end - begin), rotate);
      drawn = EmitGlyphRun(canvas, glyphs, positions, text->colour, face, text->size, rotate, style,
                           matrix, text->clipFillRule, text->clip);
    } else {
      const std::u16string units = text->text.substr(begin, end - begin);
      const std::vector<GlyphPosition> perCharacter = PositionsOfCharacters(units, positions);
      drawn = DrawTextRun(canvas, text->clipFillRule, text->clip, text->colour, face, text->size, rotate, style,
                          [&](const CVL_Canvas& c) { c.ShowTextRun(units, perCharacter, &matrix); });
    }
    if (!drawn) return false;
    begin = end;
  }
  return true;
}

bool DrawOutputText(PdfOutputCanvas* canvas, TextRecord* text) {
  if (!canvas || !text) return false;
  return CallGuarded(false, [&] {
    // One output record for the thread's runs, refilled by each: its
    // strings and vectors keep their room, so a run allocates none of them.
    thread_local OutputText output;
    return ConvertTextRecord(text, &output) && EmitText(canvas, &output);
  });
}
