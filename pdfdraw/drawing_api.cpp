#include "pdfdraw/drawing_api.h"

bool IsHandleValid(const CVL_Canvas& handle) { return handle.delegate != nullptr; }
bool IsHandleValid(const CVL_Paint& handle) { return handle.delegate != nullptr; }

i32 CVL_Canvas::Save() const { return delegate ? delegate->Save() : -1; }

void CVL_Canvas::GetPaint(CVL_Paint* out) const {
  if (!out) return;
  out->delegate = nullptr;
  if (delegate) delegate->GetPaint(&out->delegate);
}

i32 CVL_Canvas::Restore(i32 depth) const { return delegate ? delegate->Restore(depth) : -1; }

void CVL_Canvas::ClipPath(const CVL_Path& path) const {
  if (delegate) delegate->ClipPath(path);
}

void CVL_Canvas::DrawPath(const CVL_Path& path, const CVL_Matrix* matrix, i32 artifactKind) const {
  if (delegate) delegate->DrawPath(path, matrix, artifactKind);
}

void CVL_Canvas::DrawForm(CVL_PDFResourceEx_Data* form, const CVL_Matrix* matrix) const {
  if (delegate) delegate->DrawForm(form, matrix);
}

void CVL_Canvas::DrawMaskedImage(CVL_Bitmap image, bool asImageMask, const CVL_Matrix* matrix,
                                 CVL_Bitmap mask) const {
  if (delegate) delegate->DrawMaskedImage(image, asImageMask, matrix, mask);
}

void CVL_Canvas::ShowTextAdjusted(const std::vector<std::u16string>& strings, const std::vector<f32>& adjustments,
                                  const CVL_Matrix* matrix) const {
  if (delegate) delegate->ShowTextAdjusted(strings, adjustments, matrix);
}

void CVL_Canvas::ShowGlyphs(const std::vector<u32>& glyphs, const std::u16string& codes,
                            const CVL_Matrix* matrix, const std::vector<u32>* advances) const {
  if (delegate) delegate->ShowGlyphs(glyphs, codes, matrix, advances);
}

void CVL_Canvas::ShowGlyphRun(const std::vector<u32>& glyphs, const std::u16string& codes,
                              const std::vector<GlyphPosition>& positions, const CVL_Matrix* matrix,
                              const std::vector<u32>* advances) const {
  if (delegate) delegate->ShowGlyphRun(glyphs, codes, positions, matrix, advances);
}

void CVL_Canvas::ShowTextRun(const std::u16string& text, const std::vector<GlyphPosition>& positions,
                             const CVL_Matrix* matrix) const {
  if (delegate) delegate->ShowTextRun(text, positions, matrix);
}

void CVL_Canvas::BeginText() const {
  if (delegate) delegate->BeginText();
}

void CVL_Canvas::EndText() const {
  if (delegate) delegate->EndText();
}

void CVL_Paint::ConcatMatrix(const CVL_Matrix* matrix) const {
  if (delegate) delegate->ConcatMatrix(matrix);
}

void CVL_Paint::SetRGBColor(u32 colour, u32 targets) const {
  if (delegate) delegate->SetRGBColor(colour, targets);
}

void CVL_Paint::SetBitmapPattern(const CVL_Pattern* pattern, CVL_Bitmap bitmap,
                                 const CVL_Matrix* matrix, u32 targets, i32 quality) const {
  if (delegate) delegate->SetBitmapPattern(pattern, bitmap, matrix, targets, quality);
}

void CVL_Paint::SetPaintMode(i32 mode) const {
  if (delegate) delegate->SetPaintMode(mode);
}

void CVL_Paint::SetLineWidth(f32 width) const {
  if (delegate) delegate->SetLineWidth(width);
}

void CVL_Paint::SetLineCap(i32 cap) const {
  if (delegate) delegate->SetLineCap(static_cast<u32>(cap));
}

void CVL_Paint::SetLineJoin(i32 join) const {
  if (delegate) delegate->SetLineJoin(static_cast<u32>(join));
}

void CVL_Paint::SetMiterLimit(f32 limit) const {
  if (delegate) delegate->SetMiterLimit(limit);
}

void CVL_Paint::EnableDash(bool on) const {
  if (delegate) delegate->EnableDash(on);
}

void CVL_Paint::SetDash(f32 phase, const std::vector<f32>* lengths) const {
  if (!delegate) return;
  static const std::vector<f32> kNone;
  delegate->SetDash(phase, lengths ? *lengths : kNone);
}

void CVL_Paint::SetFont(CVL_FontFace face, f32 size, u32 vertical) const {
  if (delegate) delegate->SetFont(face, size, vertical);
}

void CVL_Paint::SetTextStyle(u32 flags) const {
  if (delegate) delegate->SetTextStyle(flags);
}
