#include "pdfdraw/content_operators.h"

#include "pdfwriter/pdf_utils.h"

namespace {

constexpr f32 kQuarterTurn = 1.5707964f;

void Operands(PdfTextStream& text, const f32* values, int count) {
  for (int i = 0; i < count; ++i) WritePdfReal(text, values[i], i ? -1 : 0);
}

// Entries [i, i + 5) that make a closed rectangle with a horizontal first
// edge: a move, three lines and the close, each point at a right angle to
// the last. "re" draws the very same subpath (the same corners in the same
// order, closed, the current point back at the start), in one operator.
bool IsRectangleFigure(const PathPoint* e, u32 count, u32 i) {
  if (count - i < 5) return false;
  if (e[i].verb != kPathMoveTo || e[i + 1].verb != kPathLineTo || e[i + 2].verb != kPathLineTo ||
      e[i + 3].verb != kPathLineTo || e[i + 4].verb != kPathClose)
    return false;
  return e[i + 1].y == e[i].y && e[i + 2].x == e[i + 1].x && e[i + 3].y == e[i + 2].y && e[i + 3].x == e[i].x;
}

}  // namespace

void WritePathOperators(PdfTextStream& text, const CVL_Path& path) {
  const PathPoint* entries = path.GetEntries();
  const u32 count = path.GetEntryCount();
  if (!entries) return;
  u32 i = 0;
  while (i < count) {
    const PathPoint& entry = entries[i];
    if (IsRectangleFigure(entries, count, i)) {
      // Width and height from the corners as written, so that readers put
      // the far corner where "l" would have.
      const f32 x = entry.x, y = entry.y;
      const f32 rect[4] = {x, y, static_cast<f32>(PdfRealAsWritten(entries[i + 1].x) - PdfRealAsWritten(x)),
                           static_cast<f32>(PdfRealAsWritten(entries[i + 2].y) - PdfRealAsWritten(y))};
      Operands(text, rect, 4);
      text.Append(" re\r");
      i += 5;
      continue;
    }
    u32 used = 1;
    switch (entry.verb & 0x7F) {
      case kPathMoveTo:
      case kPathLineTo: {
        const f32 xy[2] = {entry.x, entry.y};
        Operands(text, xy, 2);
        text.Append((entry.verb & 0x7F) == kPathMoveTo ? " m\r" : " l\r");
        break;
      }
      case kPathCubicTo: {
        if (count - i < 3) return;  // a curve cut short ends the path
        const f32 points[6] = {entry.x,        entry.y,        entries[i + 1].x,
                               entries[i + 1].y, entries[i + 2].x, entries[i + 2].y};
        Operands(text, points, 6);
        text.Append(" c\r");
        used = 3;
        break;
      }
      case kPathRectangle: {
        if (count - i < 2) return;
        const f32 rect[4] = {entry.x, entry.y, entries[i + 1].x, entries[i + 1].y};
        Operands(text, rect, 4);
        text.Append(" re\r");
        used = 2;
        break;
      }
      case kPathEllipse: {
        if (count - i < 2) return;
        const f32 rect[4] = {entry.x, entry.y, entries[i + 1].x, entries[i + 1].y};
        f32 start = 0;
        for (int arc = 0; arc < 4; ++arc) {
          f32 points[8];
          ArcToBezier(rect, start, kQuarterTurn, points);
          if (arc == 0) {
            Operands(text, points, 2);
            text.Append(" m\r");
          }
          Operands(text, points + 2, 6);
          text.Append(" c\r");
          start += kQuarterTurn;
        }
        text.Append("h\r");
        used = 2;
        break;
      }
      default:
        break;
    }
    // A close mark on any entry of the operator closes the subpath after it.
    u32 verbs = 0;
    for (u32 k = 0; k < used; ++k) verbs |= entries[i + k].verb;
    if (verbs & kPathClose) text.Append("h\r");
    i += used;
  }
}

bool IsIdentityMatrix(const CVL_Matrix& m) {
  return m.a == 1 && m.b == 0 && m.c == 0 && m.d == 1 && m.e == 0 && m.f == 0;
}

void WriteMatrixOperator(PdfTextStream& text, const CVL_Matrix& m) {
  const float values[6] = {m.a, m.b, m.c, m.d, m.e, m.f};
  WritePdfMatrix(text, values, false);
}

CVL_Matrix UprightOnFlippedPage(const CVL_Matrix& m) {
  // -x, without turning 0 into "-0" in the file.
  auto negated = [](f32 x) { return x == 0 ? 0.0f : -x; };
  CVL_Matrix flipped;
  flipped.a = m.a;
  flipped.b = m.b;
  flipped.c = negated(m.c);
  flipped.d = negated(m.d);
  flipped.e = m.c + m.e;
  flipped.f = m.d + m.f;
  return flipped;
}

void EscapeLiteralText(StringRef text, std::string* out) {
  out->clear();
  out->reserve(text.length);
  for (char c : text.view()) {
    if (c == '(' || c == ')' || c == '\\') out->push_back('\\');
    out->push_back(c);
  }
}

void WriteHeaderArtifactBegin(PdfTextStream& text, std::u16string_view contents) {
  text.Append("/Artifact <</Contents ");
  // A literal string keeps every byte but a carriage return, which readers
  // take for a line feed.
  bool literal = true;
  for (char16_t unit : contents) literal = literal && unit < 0x80 && unit != u'\r';
  if (literal) {
    std::string ascii(contents.begin(), contents.end());
    std::string escaped;
    EscapeLiteralText(ascii, &escaped);
    text.Put('(');
    text.Append(escaped);
    text.Put(')');
  } else {
    text.Append("<FEFF");
    for (size_t i = 0; i < contents.size(); ++i) {
      char16_t unit = contents[i];
      const bool high = unit >= 0xD800 && unit <= 0xDBFF;
      if (high && i + 1 < contents.size() && contents[i + 1] >= 0xDC00 && contents[i + 1] <= 0xDFFF) {
        char digits[4];
        FormatHex16(unit, digits);
        text.Append(digits, 4);
        unit = contents[++i];
      } else if (unit >= 0xD800 && unit <= 0xDFFF) {
        unit = 0xFFFD;
      }
      char digits[4];
      FormatHex16(unit, digits);
      text.Append(digits, 4);
    }
    text.Put('>');
  }
  text.Append("/Subtype/Header/Type/Pagination>> BDC\n");
}

void FormatLineState(std::string* out, const CanvasStateRecord& record) {
  PdfTextStream text;
  WritePdfReal(text, record.lineWidth, 0);
  text.Append(" w\r");
  WritePdfReal(text, record.miterLimit, 0);
  text.Append(" M\r");
  WriteDashOperator(text, record.dashPhase, record.dashLengths);
  WritePdfReal(text, static_cast<f32>(record.lineCap), 0);
  text.Append(" J\r");
  WritePdfReal(text, static_cast<f32>(record.lineJoin), 0);
  text.Append(" j\r");
  *out = text.text();
}

void FormatRGBColor(std::string* out, const ColorSlot& slot, u32 targets) {
  PdfTextStream text;
  if (targets & 1) {
    WriteRgbComponents(text, slot.value);
    text.Append(" RG\r");
  }
  if (targets & 2) {
    WriteRgbComponents(text, slot.value);
    text.Append(" rg\r");
  }
  *out = text.text();
}

const char* PaintOperator(u32 mode, u32 fillRule) {
  switch (mode) {
    case 1: return "S\r";
    case 2: return fillRule == kFillEvenOdd ? "f*\r" : "f\r";
    default: return fillRule == kFillEvenOdd ? "B*\r" : "B\r";
  }
}

f32 ColorComponent(u32 byte) { return static_cast<f32>(byte & 0xFF) / 255.0f; }

void WriteGrayComponent(PdfTextStream& text, u32 level) { WritePdfReal(text, ColorComponent(level), 0); }

void WriteCmykComponents(PdfTextStream& text, u32 cmyk) {
  WritePdfReal(text, ColorComponent(cmyk >> 24), 0);
  WritePdfReal(text, ColorComponent(cmyk >> 16), -1);
  WritePdfReal(text, ColorComponent(cmyk >> 8), -1);
  WritePdfReal(text, ColorComponent(cmyk), -1);
}

void WriteRgbComponents(PdfTextStream& text, u32 rgb) {
  WritePdfReal(text, ColorComponent(rgb >> 16), 0);
  WritePdfReal(text, ColorComponent(rgb >> 8), -1);
  WritePdfReal(text, ColorComponent(rgb), -1);
}

void WriteDashOperator(PdfTextStream& text, f32 phase, const std::vector<f32>& lengths) {
  text.Put('[');
  for (size_t i = 0; i < lengths.size(); ++i) WritePdfReal(text, lengths[i], i ? -1 : 0);
  text.Put(']');
  WritePdfReal(text, phase, -1);
  text.Append(" d\r");
}

const char* GetBlendModeName(u32 mode) {
  static const char* const kNames[] = {"Normal",     "Multiply",  "Screen",    "Overlay",
                                       "Darken",     "Lighten",   "ColorDodge", "ColorBurn",
                                       "HardLight",  "SoftLight", "Difference", "Exclusion"};
  mode %= 25;
  if (mode < 12) return kNames[mode];
  static const char* const kLast[] = {"Hue", "Saturation", "Color", "Luminosity"};
  if (mode >= 21) return kLast[mode - 21];
  return "Normal";
}
