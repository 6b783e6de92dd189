// The paint state of the canvas: colours, pattern and separation colours,
// alpha and blend mode (selected lazily as an ExtGState), line style and dashes.
#include "pdfdraw/canvas.h"

#include "pdfdraw/page_resources.h"
#include "pdfwriter/pdf_utils.h"
#include "text/text_conv.h"

namespace {

constexpr u32 kStroke = 1;
constexpr u32 kFill = 2;

// Records value and writes it when it differs from field (a NaN always differs).
template <class T, class Write>
void SetIfChanged(T& field, T value, Write write) {
  if (value == field) return;
  field = value;
  write(value);
}

// Writes the slot's colour when it differs from what is in force; the
// operator is stroke or fill's.
void SetColorSlot(ColorSlot& slot, u32 kind, u32 value, PdfTextStream& text,
                  void (*write)(PdfTextStream&, u32), const char* op) {
  if (!slot.stale && slot.kind == kind && slot.value == value) return;
  slot.kind = kind;
  slot.value = value;
  slot.space = 0;
  slot.stale = 0;
  write(text, value);
  text.Append(op);
}

}  // namespace

void CVL_PDFCanvasDelegate::SelectGraphicsState(CVL_PDFResourceEx_Data* state, PdfTextStream& text,
                                                CVL_PDFDictionaryEx_Data* formResources,
                                                u32 formNumber) {
  std::string name;
  GetResourceName(state, &name);
  if (formResources)
    AddResourceReference(formResources, "ExtGState", name, state->number, document_, formNumber);
  else
    AddPageResource("ExtGState", name, state->number);
  text.Put('/');
  text.Append(name);
  text.Append(" gs\r");
}

u32 CVL_PDFCanvasDelegate::SelectTopGraphicsState(PdfTextStream& text, u32 inForce,
                                                  CVL_PDFDictionaryEx_Data* formResources,
                                                  u32 formNumber) {
  const CanvasStateRecord& top = *Top();
  const char* name = GetBlendModeName(top.blendMode);
  // The document's key for this state without soft mask.
  const u32 key = GraphicsStateKey(name, top.stroke.alpha, top.fill.alpha, 0, 0);
  if (key != inForce) {
    CVL_PDFResourceEx_Data* state =
        GetGraphicsStateResource(document_, name, top.stroke.alpha, top.fill.alpha);
    if (state) SelectGraphicsState(state, text, formResources, formNumber);
  }
  return key;
}

void CVL_PDFCanvasDelegate::FlushGraphicsState(PdfTextStream& text) {
  if (!Top()) return;
  // Recorded also when no state could be made, so it is not tried again here.
  graphicsStateKeyInForce_ = SelectTopGraphicsState(text, graphicsStateKeyInForce_);
  Top()->graphicsStateKey = graphicsStateKeyInForce_;
}

void CVL_PDFCanvasDelegate::SetGrayColor(u32 level, u32 targets) {
  if (!(targets & 3)) return;
  std::lock_guard<canvas_detail::CanvasMutex> lock(lock_);
  PdfTextStream& text = callText_;
  text.Clear();
  CanvasStateRecord* topRecord = Top();
  if (!topRecord) return;
  CanvasStateRecord& top = *topRecord;
  if (targets & kStroke) SetColorSlot(top.stroke, kColorKindGray, level & 0xFF, text, WriteGrayComponent, " G\r");
  if (targets & kFill) SetColorSlot(top.fill, kColorKindGray, level & 0xFF, text, WriteGrayComponent, " g\r");
  if (!text.empty()) AppendContent(text.text());
}

void CVL_PDFCanvasDelegate::SetRGBColor(u32 colour, u32 targets) {
  if (!(targets & 3)) return;
  std::lock_guard<canvas_detail::CanvasMutex> lock(lock_);
  PdfTextStream& text = callText_;
  text.Clear();
  CanvasStateRecord* topRecord = Top();
  if (!topRecord) return;
  CanvasStateRecord& top = *topRecord;
  const u32 rgb = colour & 0xFFFFFF;
  if (targets & kStroke) SetColorSlot(top.stroke, kColorKindRgb, rgb, text, WriteRgbComponents, " RG\r");
  if (targets & kFill) SetColorSlot(top.fill, kColorKindRgb, rgb, text, WriteRgbComponents, " rg\r");
  if (!text.empty()) AppendContent(text.text());
}

void CVL_PDFCanvasDelegate::SetARGBColor(u32 colour, u32 targets) {
  if (!(targets & 3)) return;
  std::lock_guard<canvas_detail::CanvasMutex> lock(lock_);
  SetRGBColor(colour, targets & 3);
  SetAlpha(static_cast<u8>(colour >> 24), targets & 3);
}

void CVL_PDFCanvasDelegate::SetCMYKColor(u32 colour, u32 targets) {
  if (!(targets & 3)) return;
  std::lock_guard<canvas_detail::CanvasMutex> lock(lock_);
  PdfTextStream text;
  CanvasStateRecord* topRecord = Top();
  if (!topRecord) return;
  CanvasStateRecord& top = *topRecord;
  if (targets & kStroke) SetColorSlot(top.stroke, kColorKindCmyk, colour, text, WriteCmykComponents, " K\r");
  if (targets & kFill) SetColorSlot(top.fill, kColorKindCmyk, colour, text, WriteCmykComponents, " k\r");
  if (!text.empty()) AppendContent(text.text());
}

void CVL_PDFCanvasDelegate::SetSeparationColor(const char16_t* colorant, u32 cmyk, u32 rgb,
                                               u32 targets, bool rgbAlternate) {
  if (!(targets & 3)) return;
  std::lock_guard<canvas_detail::CanvasMutex> lock(lock_);
  if (!AcceptsDrawing()) return;
  const u32 colour = rgbAlternate ? rgb : cmyk;
  // One colour space per colorant, alternate and colour: a space's tint 1 is
  // its colour, so another colour under the same name needs a space of its own.
  std::u16string name = colorant ? std::u16string(colorant) : std::u16string();
  std::u16string mapKey = name;
  mapKey += rgbAlternate ? u'R' : u'C';
  mapKey += static_cast<char16_t>(colour >> 16);
  mapKey += static_cast<char16_t>(colour & 0xFFFF);
  mapKey += colorant ? u'n' : u'0';

  auto found = separationSpaces_.find(mapKey);
  if (found == separationSpaces_.end()) {
    CVL_PDFDictionaryEx_Data* resources = PageResources();
    if (!resources) return;
    std::string colorantBytes = "All";
    if (colorant) {
      std::string ansi;
      if (WideToAnsi(ansi, WideStringRef(name)) > 0) colorantBytes = ansi;
      else colorantBytes = WideStringToUtf8(name);
    }
    CVL_PDFArrayEx_Data* space = nullptr;
    AppendArrayName(&space, "Separation");
    AppendArrayName(&space, colorantBytes);
    AppendArrayName(&space, rgbAlternate ? "DeviceRGB" : "DeviceCMYK");
    CVL_PDFDictionaryEx_Data* tint = nullptr;
    CVL_PDFArrayEx_Data* range = nullptr;
    CVL_PDFArrayEx_Data* c0 = nullptr;
    CVL_PDFArrayEx_Data* c1 = nullptr;
    const int components = rgbAlternate ? 3 : 4;
    for (int i = 0; i < components; ++i) {
      AppendArrayInteger(&range, 0);
      AppendArrayInteger(&range, 1);
      AppendArrayInteger(&c0, rgbAlternate ? 1 : 0);
      const u32 shift = static_cast<u32>((components - 1 - i) * 8);
      AppendArrayReal(&c1, ColorComponent(colour >> shift));
    }
    SetDictionaryItem(&tint, "Range", range);
    SetDictionaryInteger(&tint, "N", 1);
    CVL_PDFArrayEx_Data* domain = nullptr;
    AppendArrayInteger(&domain, 0);
    AppendArrayInteger(&domain, 1);
    SetDictionaryItem(&tint, "Domain", domain);
    SetDictionaryInteger(&tint, "FunctionType", 2);
    SetDictionaryItem(&tint, "C0", c0);
    SetDictionaryItem(&tint, "C1", c1);
    AppendArrayItem(&space, tint);

    SeparationSpace made{};
    made.name = MakeDecorationName(document_, resources, space, "ColorSpace", pageObjectNumber_,
                                   &made.number);
    if (made.name.empty()) return;
    found = separationSpaces_.emplace(mapKey, std::move(made)).first;
  }
  const SeparationSpace& selected = found->second;

  PdfTextStream text;
  CanvasStateRecord& top = *Top();
  // The slot is in force only when it selects this very space: the same
  // colour in another colorant's space, or with the other alternate, is not.
  auto select = [&](ColorSlot& slot, const char* space, const char* tint) {
    if (!slot.stale && slot.kind == kColorKindSeparation && slot.value == colour &&
        slot.space == selected.number) {
      return;
    }
    slot.kind = kColorKindSeparation;
    slot.value = colour;
    slot.space = selected.number;
    slot.stale = 0;
    text.Put('/');
    text.Append(selected.name);
    text.Append(space);
    text.Append(tint);
  };
  if (targets & kStroke) select(top.stroke, " CS\r", "1 SCN\r");
  if (targets & kFill) select(top.fill, " cs\r", "1 scn\r");
  if (!text.empty()) AppendContent(text.text());
}

void CVL_PDFCanvasDelegate::SelectPatternColor(CVL_PDFResourceEx_Data* pattern, u32 targets) {
  std::string name;
  GetResourceName(pattern, &name);
  AddPageResource("Pattern", name, pattern->number);
  PdfTextStream text;
  CanvasStateRecord* topRecord = Top();
  if (!topRecord) return;
  CanvasStateRecord& top = *topRecord;
  if (targets & kStroke) {
    top.stroke.kind = kColorKindPattern;
    top.stroke.pattern = pattern;
    text.Append("/Pattern CS /");
    text.Append(name);
    text.Append(" SCN\r");
  }
  if (targets & kFill) {
    top.fill.kind = kColorKindPattern;
    top.fill.pattern = pattern;
    text.Append("/Pattern cs /");
    text.Append(name);
    text.Append(" scn\r");
  }
  AppendContent(text.text());
}

void CVL_PDFCanvasDelegate::SetPatternColor(
    u32 targets, const std::function<CVL_PDFResourceEx_Data*()>& makePattern) {
  if (!(targets & 3)) return;
  std::lock_guard<canvas_detail::CanvasMutex> lock(lock_);
  if (!AcceptsDrawing()) return;
  if (CVL_PDFResourceEx_Data* resource = makePattern()) SelectPatternColor(resource, targets & 3);
}

void CVL_PDFCanvasDelegate::SetBitmapPattern(const CVL_Pattern* pattern, CVL_Bitmap bitmap,
                                             const CVL_Matrix* matrix, u32 targets, i32 quality) {
  SetPatternColor(targets, [&] {
    return GetBitmapPatternResource(document_, pattern, bitmap, matrix, quality);
  });
}

void CVL_PDFCanvasDelegate::SetImageSourcePattern(const CVL_Pattern* pattern,
                                                  IVL_ImageSourceDelegate* source, u32,
                                                  const CVL_Matrix* matrix, u32 targets) {
  SetPatternColor(targets, [&] {
    return GetImageSourcePatternResource(document_, pattern, source, matrix, kDefaultJpegQuality);
  });
}

void CVL_PDFCanvasDelegate::SetAlpha(u8 alpha, u32 targets) {
  if (!(targets & 3)) return;
  std::lock_guard<canvas_detail::CanvasMutex> lock(lock_);
  CanvasStateRecord* topRecord = Top();
  if (!topRecord) return;
  CanvasStateRecord& top = *topRecord;
  if (targets & kStroke) top.stroke.alpha = alpha;
  if (targets & kFill) top.fill.alpha = alpha;
}

void CVL_PDFCanvasDelegate::SetPaintMode(i32 mode) {
  std::lock_guard<canvas_detail::CanvasMutex> lock(lock_);
  if (CanvasStateRecord* top = Top()) top->paintMode = static_cast<u32>(mode) & 3;
}

void CVL_PDFCanvasDelegate::SetBlendMode(u32 mode) {
  std::lock_guard<canvas_detail::CanvasMutex> lock(lock_);
  if (CanvasStateRecord* top = Top()) top->blendMode = mode % 25;
}

void CVL_PDFCanvasDelegate::SetLineWidth(f32 width) {
  std::lock_guard<canvas_detail::CanvasMutex> lock(lock_);
  if (CanvasStateRecord* top = Top()) {
    SetIfChanged(top->lineWidth, width, [&](f32 v) { WriteRealOperator(v, " w\r"); });
  }
}

void CVL_PDFCanvasDelegate::SetLineCap(u32 cap) {
  std::lock_guard<canvas_detail::CanvasMutex> lock(lock_);
  if (CanvasStateRecord* top = Top()) {
    SetIfChanged(top->lineCap, cap % 3, [&](u32 v) { WriteIntOperator(static_cast<i32>(v), " J\r"); });
  }
}

void CVL_PDFCanvasDelegate::SetLineJoin(u32 join) {
  std::lock_guard<canvas_detail::CanvasMutex> lock(lock_);
  if (CanvasStateRecord* top = Top()) {
    SetIfChanged(top->lineJoin, join % 3, [&](u32 v) { WriteIntOperator(static_cast<i32>(v), " j\r"); });
  }
}

void CVL_PDFCanvasDelegate::SetMiterLimit(f32 limit) {
  std::lock_guard<canvas_detail::CanvasMutex> lock(lock_);
  if (CanvasStateRecord* top = Top()) {
    SetIfChanged(top->miterLimit, limit, [&](f32 v) { WriteRealOperator(v, " M\r"); });
  }
}

void CVL_PDFCanvasDelegate::EnableDash(bool on) {
  std::lock_guard<canvas_detail::CanvasMutex> lock(lock_);
  CanvasStateRecord* topRecord = Top();
  if (!topRecord) return;
  CanvasStateRecord& top = *topRecord;
  const u32 flag = on ? 1 : 0;
  if (flag == top.dashOn) return;
  top.dashOn = flag;
  if (!flag) {
    AppendContent("[]0 d\r");
  } else if (!top.dashLengths.empty()) {
    // Switching back on puts the recorded dash in force again.
    PdfTextStream text;
    WriteDashOperator(text, top.dashPhase, top.dashLengths);
    AppendContent(text.text());
  }
}

void CVL_PDFCanvasDelegate::SetDash(f32 phase, const std::vector<f32>& lengths) {
  std::lock_guard<canvas_detail::CanvasMutex> lock(lock_);
  CanvasStateRecord* topRecord = Top();
  if (!topRecord) return;
  CanvasStateRecord& top = *topRecord;
  top.dashPhase = phase;
  top.dashLengths = lengths;
  top.dashOn = lengths.empty() ? 0 : 1;
  PdfTextStream text;
  WriteDashOperator(text, phase, lengths);
  AppendContent(text.text());
}
