#include "pdfdraw/pdf_resources.h"

void InitResourceObject(CVL_PDFResourceEx_Data* resource, CVL_PDFDocumentEx_Data* document,
                        CVL_PDFObjectEx_Data* value, u32 objectNumber, PdfResourceKind kind) {
  if (!resource) return;
  resource->number = objectNumber;
  resource->value = value;
  resource->document = document;
  resource->resourceKind = kind;
}

std::string FormatResourceName(i32 kind, u32 objectNumber) {
  static const char* const kPrefixes[] = {"IM", "FM", "PT", "SD", "CS", "GS", "FT"};
  std::string name = kind >= 0 && kind <= 6 ? kPrefixes[kind] : "RS";
  return name + std::to_string(objectNumber);
}

void GetResourceName(const CVL_PDFResourceEx_Data* resource, std::string* out) {
  out->clear();
  if (resource) *out = FormatResourceName(resource->resourceKind, resource->number);
}

bool CommitNewResource(CVL_PDFResourceEx_Data* resource, CVL_PDFDocumentEx_Data* document,
                       CVL_PDFObjectEx_Data* value, PdfResourceKind kind) {
  u32 number = ReserveObjectNumbers(document, 1);
  if (!resource || !number) {
    ReleasePdfObject(&value);
    return false;
  }
  InitResourceObject(resource, document, value, number, kind);
  bool written = CommitObject(document, resource, true);
  DropIndirectValue(resource);
  return written;
}
