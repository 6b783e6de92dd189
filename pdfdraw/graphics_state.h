// Writers of three small page resources: the graphics-state parameter
// dictionary (ExtGState: constant alpha, blend mode, soft mask, alpha is
// shape), the pattern colour space of uncoloured patterns, and the
// transparency group dictionary. Each builds its value, takes one object
// number, commits the object at once (encrypted when the document is) and
// drops the value. They are reached through the cached creators of
// page_resources.h, which hold the cache's lock around them.
#pragma once

#include "pdfdraw/pdf_resources.h"

// <</AIS b/BM /name/CA s/SMask n 0 R/Type/ExtGState/ca f>>, /BM only for a
// name that is not empty and /SMask only for a number that is not 0; the
// alphas as value / 255. Stores the fields in the resource. 1, or 0 when
// the object cannot be made or written.
int WriteExtGState(CVL_PDFGraphicsStateEx_Data* state, CVL_PDFDocumentEx_Data* document,
                   StringRef blendMode, u8 strokeAlpha, u8 fillAlpha, u32 softMask,
                   u32 alphaIsShape);
// [/Pattern /DeviceGray], [/Pattern /DeviceRGB] or [/Pattern /DeviceCMYK]
// for models 0, 1 and 2. 1, or 0 for another model or when the object
// cannot be made or written.
int WritePatternColorSpace(CVL_PDFColorSpaceEx_Data* space, CVL_PDFDocumentEx_Data* document,
                           u32 colorModel);
// <</CS /DeviceGray|/DeviceRGB|/DeviceCMYK/S/Transparency/Type/Group>> for
// the model modulo 3 (stored in the resource). 1, or 0 when the object
// cannot be made or written.
int WriteTransparencyGroup(CVL_PDFTransparencyGroupEx_Data* group, CVL_PDFDocumentEx_Data* document,
                           u32 colorModel);

// The device colour space name of a colour model: "DeviceGray" (0),
// "DeviceRGB" (1), "DeviceCMYK" (2); null for any other.
const char* DeviceColorSpaceName(u32 colorModel);
