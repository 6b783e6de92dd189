// Page resources: everything a content stream refers to by name (images,
// patterns, shadings, colour spaces, graphics states, fonts). A resource is
// written to the file the moment it is made; afterwards it lives in its
// document cache as a number, a kind and a key, and is named by its kind's
// prefix and its object number ("IM12").
#pragma once

#include <string>

#include "pdfwriter/pdf_document.h"
#include "pdfwriter/pdf_objects.h"

enum PdfResourceKind : i32 {
  kResourceImage = 0,           // "IM"
  kResourceForm = 1,            // "FM"
  kResourcePattern = 2,         // "PT"
  kResourceShading = 3,         // "SD"
  kResourceColorSpace = 4,      // "CS"
  kResourceGraphicsState = 5,   // "GS" (transparency groups too)
  kResourceFont = 6,            // "FT"
};

class CVL_PDFImageXObjectEx_Data final : public CVL_PDFResourceEx_Data {};

class CVL_PDFPatternEx_Data final : public CVL_PDFResourceEx_Data {};
class CVL_PDFFormXObjectEx_Data final : public CVL_PDFResourceEx_Data {};

class CVL_PDFGraphicsStateEx_Data;

class CVL_PDFShadingEx_Data final : public CVL_PDFResourceEx_Data {
 public:
  // For gradients with transparency: the alpha shading, the transparency
  // group, the mask form and the soft-mask dictionary, and the soft-mask
  // graphics state drawn with the shading (null when opaque).
  u32 alphaShadingNumber = 0;
  u32 groupNumber = 0;
  u32 maskFormNumber = 0;
  u32 softMaskNumber = 0;
  CVL_PDFGraphicsStateEx_Data* softMaskState = nullptr;  // cached by the document, not owned
};

class CVL_PDFColorSpaceEx_Data final : public CVL_PDFResourceEx_Data {
 public:
  u32 colorModel = 0;  // 0 gray, 1 RGB, 2 CMYK
};

class CVL_PDFGraphicsStateEx_Data final : public CVL_PDFResourceEx_Data {
 public:
  std::string blendMode;
  u8 strokeAlpha = 255;
  u8 fillAlpha = 255;
  u32 softMask = 0;  // object number, 0 for none
  u32 alphaIsShape = 0;
};

class CVL_PDFTransparencyGroupEx_Data final : public CVL_PDFResourceEx_Data {
 public:
  u32 colorModel = 0;
};

// Stores number, value, owning document and kind once the number is reserved.
void InitResourceObject(CVL_PDFResourceEx_Data* resource, CVL_PDFDocumentEx_Data* document,
                        CVL_PDFObjectEx_Data* value, u32 objectNumber, PdfResourceKind kind);
// The kind's prefix ("IM", "FM", "PT", "SD", "CS", "GS", "FT"; "RS" for any
// other kind) followed by the object number in decimal.
std::string FormatResourceName(i32 kind, u32 objectNumber);
// Empty for a null resource.
void GetResourceName(const CVL_PDFResourceEx_Data* resource, std::string* out);

// How every resource reaches the file. A writer whose value refers to other
// objects with the resource as referrer first reserves the resource's number
// (ReserveObjectNumbers) and stores it with the value (InitResourceObject);
// CommitResource then writes the resource at once and drops its value, so
// that from then on it is only a number, a kind and a cache key. False when
// the write failed. CommitNewResource does all of it for a value complete
// before its number is known; false when no number can be had (the value is
// released then) or the write failed. The cached creators
// (page_resources.h) cache what these wrote.
bool CommitResource(CVL_PDFResourceEx_Data* resource);
bool CommitNewResource(CVL_PDFResourceEx_Data* resource, CVL_PDFDocumentEx_Data* document,
                       CVL_PDFObjectEx_Data* value, PdfResourceKind kind);

// The data of a resource's stream: the content Flate-compressed with
// /Filter /FlateDecode, or a raw copy when compression gives nothing. False
// when neither can be stored (empty content included); the stream then has
// no data.
bool SetResourceStreamContent(CVL_PDFStreamEx_Data** stream, StringRef content);
