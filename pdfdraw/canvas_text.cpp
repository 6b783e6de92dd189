// Text on the canvas: text objects, the text state of the paint interface,
// synthetic bold and italic, and the text-showing slots. Every string is
// written as hexadecimal content codes of the current font (four digits a
// glyph, pdf_font.h says which codes), and every glyph written is recorded
// with its face as used, so that the document's fonts hold exactly these.
//
// Text is written only while a font is set: with no current face a show slot
// writes nothing, so no string ever stands without its "Tf".
#include <algorithm>
#include <charconv>
#include <cmath>
#include <iterator>
#include <type_traits>

#include "common/utf16.h"
#include "pdfdraw/canvas.h"
#include "pdfdraw/pdf_font.h"

namespace {

using Lock = std::lock_guard<canvas_detail::CanvasMutex>;

void AppendCodeHex(PdfTextStream& out, u32 code) {
  char digits[4];
  FormatHex16(static_cast<u16>(code), digits);
  out.Append(digits, 4);
}

void AppendHexString(PdfTextStream& out, const std::vector<u32>& codes) {
  char* p = out.Extend(codes.size() * 4 + 2);
  *p++ = '<';
  for (u32 code : codes) {
    FormatHex16(static_cast<u16>(code), p);
    p += 4;
  }
  *p = '>';
}

// A number in six significant digits, as "%g" writes it (no locale).
void AppendGeneral(PdfTextStream& out, f32 value) {
  char buffer[32];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, static_cast<double>(value),
                                    std::chars_format::general, 6);
  out.Append(buffer, static_cast<size_t>(result.ptr - buffer));
}

void AppendIntOperator(PdfTextStream& out, i64 value, const char* op) {
  WritePdfInteger(out, value, 0);
  out.Append(op);
}

void AppendRealOperator(PdfTextStream& out, f32 value, const char* op) {
  WritePdfReal(out, value, 0);
  out.Append(op);
}

// The code points of a UTF-16 string: a surrogate pair is one, a lone
// surrogate stands for no character.
std::vector<u32> DecodeCodePoints(const std::u16string& text) {
  std::vector<u32> codes;
  codes.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    const u32 code = NextCodePoint(text.data(), text.size(), &i);
    codes.push_back(IsSurrogate(code) ? kNoCharCode : code);
  }
  return codes;
}

size_t CountCodePoints(const std::u16string& text) {
  size_t count = 0;
  for (size_t i = 0; i < text.size(); ++count) NextCodePoint(text.data(), text.size(), &i);
  return count;
}

// A move in text space at the writer's precision; exact zeros unsigned.
f32 Rounded(double value) {
  const double r = std::round(value * 1000.0) / 1000.0;
  return r == 0 ? 0.0f : static_cast<f32>(r);
}

}  // namespace

// --- Text state -------------------------------------------------------------------------------

CanvasStateRecord* CVL_PDFCanvasDelegate::CurrentTextState() {
  CanvasStateRecord* top = Top();
  return top && top->fontFace.delegate ? top : nullptr;
}

bool CVL_PDFCanvasDelegate::CanShowText() { return AcceptsDrawing() && CurrentTextState(); }

void CVL_PDFCanvasDelegate::SetFont(CVL_FontFace face, f32 size, u32 vertical) {
  if (!face.delegate) return;
  Lock lock(lock_);
  if (!AcceptsDrawing()) return;
  CanvasStateRecord* top = Top();
  if (!top) return;
  vertical = vertical ? 1 : 0;
  if (top->fontFace.delegate == face.delegate && top->fontSize == size && top->vertical == vertical)
    return;
  CVL_PDFFontEx_Data* font = GetFontResource(document_, face.Get(), vertical);
  if (!font) return;
  std::string name;
  GetResourceName(font, &name);
  AddPageResource("Font", name, font->number);
  PdfTextStream out;
  out.Put('/');
  out.Append(name);
  WritePdfReal(out, size, -1);
  out.Append(" Tf\r");
  if (!AppendContent(out.text())) return;
  top->fontFace = face;
  top->fontSize = size;
  top->vertical = vertical;
}

void CVL_PDFCanvasDelegate::SetTextStyle(u32 flags) {
  Lock lock(lock_);
  if (CanvasStateRecord* top = Top()) top->textStyle = flags & (kTextStyleBold | kTextStyleItalic);
}

namespace {

// Records a text-state value and writes it with its operator when it
// changed (a NaN always differs).
template <class T>
void SetTextValue(CVL_PDFCanvasDelegate& canvas, T& field, T value, const char* op) {
  if (value == field) return;
  field = value;
  PdfTextStream out;
  if constexpr (std::is_same_v<T, f32>)
    AppendRealOperator(out, value, op);
  else
    AppendIntOperator(out, value, op);
  canvas.AppendContent(out.text());
}

}  // namespace

void CVL_PDFCanvasDelegate::SetCharSpacing(f32 spacing) {
  Lock lock(lock_);
  if (CanvasStateRecord* top = Top()) SetTextValue(*this, top->charSpacing, spacing, " Tc\r");
}

void CVL_PDFCanvasDelegate::SetWordSpacing(f32 spacing) {
  Lock lock(lock_);
  if (CanvasStateRecord* top = Top()) SetTextValue(*this, top->wordSpacing, spacing, " Tw\r");
}

void CVL_PDFCanvasDelegate::SetHorizontalScaling(f32 percent) {
  Lock lock(lock_);
  if (CanvasStateRecord* top = Top()) SetTextValue(*this, top->horizontalScaling, percent, " Tz\r");
}

void CVL_PDFCanvasDelegate::SetTextRise(f32 rise) {
  Lock lock(lock_);
  if (CanvasStateRecord* top = Top()) SetTextValue(*this, top->textRise, rise, " Ts\r");
}

void CVL_PDFCanvasDelegate::SetTextRenderMode(u32 mode) {
  Lock lock(lock_);
  if (CanvasStateRecord* top = Top()) SetTextValue(*this, top->renderMode, mode & 7, " Tr\r");
}

// --- Synthetic styles and placement -----------------------------------------------------------

void CVL_PDFCanvasDelegate::SetSyntheticBold(PdfTextStream& out, const CanvasStateRecord& r,
                                             u32 mode, f32 width) {
  if (mode != 2) {
    // The pen ends: the record's render mode and line state are in force
    // again (the pen changed them in the content only).
    AppendIntOperator(out, r.renderMode, " Tr\r");
    if (r.miterLimit != 10) AppendRealOperator(out, r.miterLimit, " M\r");
    if (r.lineCap != 0) AppendIntOperator(out, r.lineCap, " J\r");
    if (r.lineJoin != 0) AppendIntOperator(out, r.lineJoin, " j\r");
    AppendRealOperator(out, r.lineWidth, " w\r");
    return;
  }
  // A caller that strokes its text itself keeps its pen width.
  if (r.renderMode == 2) width = r.lineWidth;
  out.Append("2 Tr\r");
  if (r.miterLimit != 10) out.Append("10 M\r");
  if (r.lineCap != 0) out.Append("0 J\r");
  if (r.lineJoin != 0) out.Append("0 j\r");
  AppendGeneral(out, width);
  out.Append(" w\r");
}

f32 CVL_PDFCanvasDelegate::BuildTextMatrix(PdfTextStream& out, const CanvasStateRecord* r,
                                           u32* boldOn, const CVL_Matrix* matrix,
                                           CVL_Matrix* style) {
  if (!r || !r->fontFace.delegate) return 0;
  const u32 faceStyle = r->fontFace.Get()->GetStyleFlags();
  f32 pen = 0;
  if (*boldOn && !(r->textStyle & kTextStyleBold)) {
    SetSyntheticBold(out, *r, 0, 0);
    *boldOn = 0;
  } else if (r->textStyle & kTextStyleBold) {
    if (faceStyle & kFontStyleBold) {
      if (*boldOn) SetSyntheticBold(out, *r, 0, 0);
      *boldOn = 0;
    } else {
      const f32 size = matrix ? matrix->ScaleLength(r->fontSize) : r->fontSize;
      pen = r->renderMode == 2 ? r->lineWidth : size * kSyntheticBoldWidth;
      SetSyntheticBold(out, *r, 2, size * kSyntheticBoldWidth);
      *boldOn = 1;
    }
  }
  if ((r->textStyle & kTextStyleItalic) && !(faceStyle & kFontStyleItalic)) {
    if (r->vertical)
      style->Skew(-kSyntheticItalicSlant, 0, false);
    else
      style->Skew(0, kSyntheticItalicSlant, false);
  }
  return pen;
}

CVL_Matrix CVL_PDFCanvasDelegate::GlyphSpaceMatrix(const CVL_Matrix& style) const {
  CVL_Matrix m = style;
  if (flipY_) m.Scale(1, -1, false);
  m.e = m.f = 0;
  return m;
}

CVL_Matrix CVL_PDFCanvasDelegate::TextMatrixOf(const CVL_Matrix& style,
                                               const CVL_Matrix* matrix) const {
  // On a flipped page glyph space is turned upright within its unit square.
  CVL_Matrix tm = style;
  if (flipY_) {
    const CVL_Matrix upright{1, 0, 0, -1, 0, 1};
    MultiplyMatrix(&tm, &tm, &upright);
  }
  if (matrix) MultiplyMatrix(&tm, &tm, matrix);
  return tm;
}

CVL_Matrix CVL_PDFCanvasDelegate::RunGlyphSpace(const CVL_Matrix& style, const CVL_Matrix* matrix) const {
  const CVL_Matrix glyphSpace = GlyphSpaceMatrix(style);
  const CVL_Matrix tm = TextMatrixOf(style, matrix);
  if (IsIdentityMatrix(tm)) return glyphSpace;
  // The run's glyph i stands where matrix takes position i (less position
  // 0); readers move it by the matrix as the file holds it.
  const CVL_Matrix written{static_cast<f32>(PdfRealAsWritten(tm.a)), static_cast<f32>(PdfRealAsWritten(tm.b)),
                           static_cast<f32>(PdfRealAsWritten(tm.c)), static_cast<f32>(PdfRealAsWritten(tm.d)),
                           0, 0};
  CVL_Matrix linear = matrix ? *matrix : CVL_Matrix();
  linear.e = linear.f = 0;
  const double det = static_cast<double>(linear.a) * linear.d - static_cast<double>(linear.b) * linear.c;
  if (!std::isfinite(det) || det == 0) return glyphSpace;
  const CVL_Matrix inverse{static_cast<f32>(linear.d / det), static_cast<f32>(-linear.b / det),
                           static_cast<f32>(-linear.c / det), static_cast<f32>(linear.a / det), 0, 0};
  CVL_Matrix out;
  MultiplyMatrix(&out, &written, &inverse);
  return out;
}

void CVL_PDFCanvasDelegate::WriteTextMatrix(PdfTextStream& out, const CVL_Matrix& style,
                                            const CVL_Matrix* matrix) {
  const CVL_Matrix tm = TextMatrixOf(style, matrix);
  if (IsIdentityMatrix(tm)) return;
  WriteLineMatrix(out, tm);
}

void CVL_PDFCanvasDelegate::WriteTextMove(PdfTextStream& out, const CVL_Matrix& style, f32 x, f32 y) {
  CVL_Matrix m = GlyphSpaceMatrix(style);
  m.e = x;
  m.f = y;
  WriteLineMatrix(out, m);
}

void CVL_PDFCanvasDelegate::WriteLineMatrix(PdfTextStream& out, const CVL_Matrix& m) {
  const double written[6] = {PdfRealAsWritten(m.a), PdfRealAsWritten(m.b), PdfRealAsWritten(m.c),
                             PdfRealAsWritten(m.d), PdfRealAsWritten(m.e), PdfRealAsWritten(m.f)};
  const auto upright = [](const double* v) { return v[0] == 1 && v[1] == 0 && v[2] == 0 && v[3] == 1; };
  // Within these bounds the difference of two written values is written
  // exactly (to the thousandth) through a float.
  constexpr double kExactMove = 8192;
  const auto near = [&](const double* v) { return std::fabs(v[4]) < kExactMove && std::fabs(v[5]) < kExactMove; };
  // "Td" moves the line's start by a translation; it stands for the whole
  // matrix when the old and the new start are both upright and unscaled.
  if (lineMatrixKnown_ && upright(written) && upright(lineMatrix_) && near(written) && near(lineMatrix_)) {
    WritePdfReal(out, static_cast<f32>(written[4] - lineMatrix_[4]), 0);
    WritePdfReal(out, static_cast<f32>(written[5] - lineMatrix_[5]), -1);
    out.Append(" Td\r");
  } else {
    const float values[6] = {m.a, m.b, m.c, m.d, m.e, m.f};
    WritePdfMatrix(out, values, true);
  }
  std::copy(std::begin(written), std::end(written), std::begin(lineMatrix_));
  lineMatrixKnown_ = 1;
}

// --- Strings ----------------------------------------------------------------------------------

void CVL_PDFCanvasDelegate::UseGlyphs(IVL_FontFaceDelegate* face, u32 vertical,
                                      const std::vector<u32>& glyphs, const std::u16string& codes,
                                      const std::vector<u32>* advances, std::vector<u32>* out) {
  const bool cids = FaceCodesAreCids(face);
  const std::vector<u32> characters = DecodeCodePoints(codes);
  out->clear();
  out->reserve(glyphs.size());
  for (size_t i = 0; i < glyphs.size(); ++i) {
    u32 code = i < characters.size() ? characters[i] : kNoCharCode;
    u32 advance = advances && i < advances->size() ? (*advances)[i] : 0;
    const u32 id = face->UseGlyph(static_cast<i32>(RunGlyph(glyphs[i])), &code, vertical, &advance);
    out->push_back(FaceCodeOfGlyph(face, cids, id));
  }
}

void CVL_PDFCanvasDelegate::UseTopGlyphs(const std::vector<u32>& glyphs, const std::u16string& codes,
                                         const std::vector<u32>* advances, std::vector<u32>* out) {
  const CanvasStateRecord& r = *CurrentTextState();
  UseGlyphs(r.fontFace.Get(), r.vertical, glyphs, codes, advances, out);
}

void CVL_PDFCanvasDelegate::UseChars(const std::u16string& text, std::vector<u32>* out) {
  const CanvasStateRecord& r = *CurrentTextState();
  IVL_FontFaceDelegate* face = r.fontFace.Get();
  out->clear();
  r.fontFace.UseCharCodes(text, r.vertical, out);
  if (FaceCodesAreCids(face)) {
    for (u32& code : *out) code = face->GetCidForGlyph(code);
  }
}

void CVL_PDFCanvasDelegate::WriteCharsAsGlyphHex(PdfTextStream& out, const std::u16string& text,
                                                 bool showOperator) {
  UseChars(text, &stringCodes_);
  AppendHexString(out, stringCodes_);
  if (showOperator) out.Append("Tj\n");
}

void CVL_PDFCanvasDelegate::WriteGlyphHexTj(PdfTextStream& out, const std::vector<u32>& glyphs,
                                            const std::u16string& codes,
                                            const std::vector<u32>* advances) {
  std::vector<u32> written;
  UseTopGlyphs(glyphs, codes, advances, &written);
  AppendHexString(out, written);
  out.Append("Tj\n");
}

void CVL_PDFCanvasDelegate::WriteAdjustedChars(PdfTextStream& out,
                                               const std::vector<std::u16string>& strings,
                                               const std::vector<f32>& adjustments) {
  out.Put('[');
  for (size_t i = 0; i < strings.size(); ++i) {
    if (i > 0) {
      if (i - 1 < adjustments.size())
        WritePdfReal(out, adjustments[i - 1], 0);
      else
        out.Put('0');
    }
    WriteCharsAsGlyphHex(out, strings[i], false);
  }
  out.Append("]TJ\n");
}

void CVL_PDFCanvasDelegate::WriteAdjustedGlyphs(PdfTextStream& out, const std::vector<u32>& glyphs,
                                                const std::u16string& codes,
                                                const std::vector<f32>& adjustments,
                                                const std::vector<u32>* advances) {
  std::vector<u32> written;
  UseTopGlyphs(glyphs, codes, advances, &written);
  out.Put('[');
  for (size_t i = 0; i < written.size(); ++i) {
    if (i > 0) {
      if (i - 1 < adjustments.size())
        WritePdfReal(out, adjustments[i - 1], 0);
      else
        out.Put('0');
    }
    out.Put('<');
    AppendCodeHex(out, written[i]);
    out.Put('>');
  }
  out.Append("]TJ\n");
}

void CVL_PDFCanvasDelegate::RunOffsets(const std::vector<GlyphPosition>& positions, size_t count,
                                       const CVL_Matrix& glyphSpace,
                                       std::vector<GlyphPosition>* out) {
  // Text space to the run's coordinates is the glyph-space matrix G: a move
  // t in text space shifts a glyph by t x G there, so the offset of glyph i
  // is (p[i] - p[0]) x G^-1, rounded to the writer's precision.
  const CVL_Matrix& g = glyphSpace;
  const double det = static_cast<double>(g.a) * g.d - static_cast<double>(g.b) * g.c;
  const bool invertible = std::isfinite(det) && det != 0;
  out->assign(count, GlyphPosition{0, 0});
  for (size_t i = 1; i < count; ++i) {
    const double vx = static_cast<double>(positions[i].x) - positions[0].x;
    const double vy = static_cast<double>(positions[i].y) - positions[0].y;
    const double tx = invertible ? (g.d * vx - g.c * vy) / det : vx;
    const double ty = invertible ? (g.a * vy - g.b * vx) / det : vy;
    (*out)[i] = GlyphPosition{Rounded(tx), Rounded(ty)};
  }
}

bool CVL_PDFCanvasDelegate::WriteRunWithMoves(PdfTextStream& out, const std::vector<u32>& codes,
                                              const std::vector<GlyphPosition>& positions,
                                              const CVL_Matrix& glyphSpace) {
  // Moves are the differences of the rounded offsets, so that rounding
  // never accumulates along a run.
  std::vector<GlyphPosition> offsets;
  RunOffsets(positions, codes.size(), glyphSpace, &offsets);
  for (size_t i = 0; i < codes.size(); ++i) {
    if (i > 0) {
      out.Put(' ');
      WritePdfReal(out, Rounded(static_cast<double>(offsets[i].x) - offsets[i - 1].x), 1);
      WritePdfReal(out, Rounded(static_cast<double>(offsets[i].y) - offsets[i - 1].y), 1);
      out.Append("TD");
    }
    out.Put('<');
    AppendCodeHex(out, codes[i]);
    out.Append(">Tj");
  }
  out.Put('\n');
  return codes.size() > 1;
}

void CVL_PDFCanvasDelegate::WriteGlyphsWithMoves(PdfTextStream& out, const std::vector<u32>& codes,
                                                 const std::vector<GlyphPosition>& positions,
                                                 const CVL_Matrix& style, const CVL_Matrix* matrix) {
  // "TD" moves the line's start by glyph-space offsets: it is not tracked.
  if (WriteRunWithMoves(out, codes, positions, RunGlyphSpace(style, matrix))) lineMatrixKnown_ = 0;
}

void CVL_PDFCanvasDelegate::WriteCharsWithMoves(PdfTextStream& out, const std::u16string& text,
                                                const std::vector<GlyphPosition>& positions,
                                                const CVL_Matrix& style, const CVL_Matrix* matrix) {
  std::vector<u32> codes;
  UseChars(text, &codes);
  WriteGlyphsWithMoves(out, codes, positions, style, matrix);
}

namespace {

// Room a show slot's text starts with: a line of text fits.
constexpr size_t kTextFrameCapacity = 512;

}  // namespace

// --- The show slots ---------------------------------------------------------------------------

void CVL_PDFCanvasDelegate::ShowInTextFrame(const CVL_Matrix* matrix, const GlyphPosition* at,
                                            bool flushGraphicsState, const TextWriter& write) {
  Lock lock(lock_);
  if (!CanShowText()) return;
  PdfTextStream& out = callText_;
  out.Clear();
  out.Reserve(kTextFrameCapacity);
  if (flushGraphicsState) FlushGraphicsState(out);
  CVL_Matrix style;
  BuildTextMatrix(out, CurrentTextState(), &syntheticBoldOn_, at ? nullptr : matrix, &style);
  if (at)
    WriteTextMove(out, style, at->x, at->y);
  else
    WriteTextMatrix(out, style, matrix);
  write(out, style);
  AppendContent(out.text());
}

void CVL_PDFCanvasDelegate::ShowText(const std::u16string& text, const CVL_Matrix* matrix) {
  if (text.empty()) return;
  ShowInTextFrame(matrix, nullptr, false,
                  [&](PdfTextStream& out, const CVL_Matrix&) { WriteCharsAsGlyphHex(out, text, true); });
}

void CVL_PDFCanvasDelegate::ShowTextAt(const std::u16string& text, f32 x, f32 y) {
  if (text.empty()) return;
  const GlyphPosition at{x, y};
  ShowInTextFrame(nullptr, &at, false,
                  [&](PdfTextStream& out, const CVL_Matrix&) { WriteCharsAsGlyphHex(out, text, true); });
}

void CVL_PDFCanvasDelegate::ShowTextAdjusted(const std::vector<std::u16string>& strings,
                                             const std::vector<f32>& adjustments,
                                             const CVL_Matrix* matrix) {
  if (strings.empty()) return;
  ShowInTextFrame(matrix, nullptr, false, [&](PdfTextStream& out, const CVL_Matrix&) {
    WriteAdjustedChars(out, strings, adjustments);
  });
}

void CVL_PDFCanvasDelegate::ShowTextAdjustedAt(const std::vector<std::u16string>& strings,
                                               const std::vector<f32>& adjustments, f32 x, f32 y) {
  if (strings.empty()) return;
  const GlyphPosition at{x, y};
  ShowInTextFrame(nullptr, &at, false, [&](PdfTextStream& out, const CVL_Matrix&) {
    WriteAdjustedChars(out, strings, adjustments);
  });
}

void CVL_PDFCanvasDelegate::ShowGlyphs(const std::vector<u32>& glyphs, const std::u16string& codes,
                                       const CVL_Matrix* matrix, const std::vector<u32>* advances) {
  if (glyphs.empty()) return;
  ShowInTextFrame(matrix, nullptr, false, [&](PdfTextStream& out, const CVL_Matrix&) {
    WriteGlyphHexTj(out, glyphs, codes, advances);
  });
}

void CVL_PDFCanvasDelegate::ShowGlyphsAt(const std::vector<u32>& glyphs, const std::u16string& codes,
                                         f32 x, f32 y, const std::vector<u32>* advances) {
  if (glyphs.empty()) return;
  const GlyphPosition at{x, y};
  ShowInTextFrame(nullptr, &at, false, [&](PdfTextStream& out, const CVL_Matrix&) {
    WriteGlyphHexTj(out, glyphs, codes, advances);
  });
}

void CVL_PDFCanvasDelegate::ShowGlyphsAdjusted(const std::vector<u32>& glyphs,
                                               const std::u16string& codes,
                                               const std::vector<f32>& adjustments,
                                               const CVL_Matrix* matrix,
                                               const std::vector<u32>* advances) {
  if (glyphs.empty()) return;
  ShowInTextFrame(matrix, nullptr, false, [&](PdfTextStream& out, const CVL_Matrix&) {
    WriteAdjustedGlyphs(out, glyphs, codes, adjustments, advances);
  });
}

void CVL_PDFCanvasDelegate::ShowGlyphsAdjustedAt(const std::vector<u32>& glyphs,
                                                 const std::u16string& codes,
                                                 const std::vector<f32>& adjustments, f32 x, f32 y,
                                                 const std::vector<u32>* advances) {
  if (glyphs.empty()) return;
  const GlyphPosition at{x, y};
  ShowInTextFrame(nullptr, &at, false, [&](PdfTextStream& out, const CVL_Matrix&) {
    WriteAdjustedGlyphs(out, glyphs, codes, adjustments, advances);
  });
}

void CVL_PDFCanvasDelegate::ShowGlyphRun(const std::vector<u32>& glyphs, const std::u16string& codes,
                                         const std::vector<GlyphPosition>& positions,
                                         const CVL_Matrix* matrix, const std::vector<u32>* advances) {
  // One position per glyph, checked before any is read.
  if (glyphs.empty() || positions.size() < glyphs.size()) return;
  ShowInTextFrame(matrix, nullptr, true, [&](PdfTextStream& out, const CVL_Matrix& style) {
    std::vector<u32> written;
    UseTopGlyphs(glyphs, codes, advances, &written);
    WriteGlyphsWithMoves(out, written, positions, style, matrix);
  });
}

void CVL_PDFCanvasDelegate::ShowTextRun(const std::u16string& text,
                                        const std::vector<GlyphPosition>& positions,
                                        const CVL_Matrix* matrix) {
  const size_t count = CountCodePoints(text);
  if (count == 0 || positions.size() < count) return;
  ShowInTextFrame(matrix, nullptr, false, [&](PdfTextStream& out, const CVL_Matrix& style) {
    WriteCharsWithMoves(out, text, positions, style, matrix);
  });
}
