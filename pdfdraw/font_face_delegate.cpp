#include "pdfdraw/font_face_delegate.h"

bool IsHandleValid(const CVL_FontFace& handle) { return handle.delegate != nullptr; }

u32 CVL_FontFace::UseCharCodes(WideStringRef text, u32 vertical,
                               std::vector<u32>* glyphsOut) const {
  return delegate && text.data ? Get()->UseCharCodes(text, vertical, glyphsOut) : 0;
}
