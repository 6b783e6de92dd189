#include "pdfdraw/decorations.h"

#include "pdfdraw/canvas.h"

namespace {

// A dictionary committed as a new object whose number is reserved first,
// so that build can name it as the referrer of its references. The
// number; 0 when none could be had or the write failed.
template <class Build>
u32 CommitBuiltDictionary(CVL_PDFDocumentEx_Data* document, Build build) {
  const u32 number = ReserveObjectNumbers(document, 1);
  if (!number) return 0;
  CVL_PDFDictionaryEx_Data* dict = nullptr;
  NewPdfDictionary(&dict);
  build(dict, number);
  return CommitValue(document, number, dict, true) ? number : 0;
}

bool WritePieceInfo(CVL_PDFDocumentEx_Data* document, DecorationForm& form, StringRef kind,
                    const std::string& settings) {
  CVL_PDFStreamEx_Data* stream = nullptr;
  NewPdfStream(&stream);
  if (!SetStreamDataCopy(&stream, reinterpret_cast<const u8*>(settings.data()), 0,
                         static_cast<u32>(settings.size()))) {
    ReleasePdfObjectHandle(&stream);
    return false;
  }
  const u32 number = CommitNewObject(document, stream, true);
  if (!number) return false;
  std::string date;
  FormatPdfDateNow(&date);
  CVL_PDFDictionaryEx_Data* data = nullptr;
  NewPdfDictionary(&data);
  SetDictionaryString(&data, "LastModified", date, false);
  SetDictionaryName(&data, "Private", kind);
  SetDictionaryReference(&data, "DocSettings", number, document, form.Number());
  CVL_PDFDictionaryEx_Data* piece = nullptr;
  NewPdfDictionary(&piece);
  SetDictionaryItem(&piece, "ADBE_CompoundType", data);
  CVL_PDFDictionaryEx_Data* dict = form.Dictionary();
  return SetDictionaryItem(&dict, "PieceInfo", piece);
}

}  // namespace

// --- The form ------------------------------------------------------------------------------

DecorationForm::DecorationForm(CVL_PDFDocumentEx_Data* document) : document_(document) {
  number_ = document ? ReserveObjectNumbers(document, 1) : 0;
  if (!number_) return;
  NewPdfStream(&stream_);
  CVL_PDFDictionaryEx_Data*& dict = stream_->dictionary;
  SetDictionaryName(&dict, "Type", "XObject");
  SetDictionaryName(&dict, "Subtype", "Form");
  std::string date;
  FormatPdfDateNow(&date);
  SetDictionaryString(&dict, "LastModified", date, false);
}

DecorationForm::~DecorationForm() { ReleasePdfObjectHandle(&stream_); }

CVL_PDFDictionaryEx_Data* DecorationForm::Dictionary() { return stream_ ? stream_->dictionary : nullptr; }

CVL_PDFDictionaryEx_Data* DecorationForm::Resources() {
  return ResourceCategory(Dictionary(), "Resources");
}

void DecorationForm::AddResource(StringRef category, StringRef name, u32 objectNumber) {
  AddResourceReference(Resources(), category, name, objectNumber, document_, number_);
}

std::string DecorationForm::AddAlphaState(f32 alpha) {
  CVL_PDFDictionaryEx_Data* resources = Resources();
  if (!resources) return std::string();
  CVL_PDFDictionaryEx_Data* state = nullptr;
  NewPdfDictionary(&state);
  SetDictionaryName(&state, "Type", "ExtGState");
  SetDictionaryReal(&state, "CA", alpha);
  SetDictionaryReal(&state, "ca", alpha);
  return MakeDecorationName(document_, resources, state, "ExtGState", number_);
}

bool DecorationForm::Commit(const f32 box[4], StringRef content) {
  if (!stream_ || content.length == 0) return false;
  CVL_PDFDictionaryEx_Data* dict = stream_->dictionary;
  if (!SetDictionaryRect(&dict, "BBox", box) ||
      !SetStreamDataCopy(&stream_, content.bytes(), 0, content.length)) {
    return false;
  }
  CVL_PDFStreamEx_Data* stream = stream_;
  stream_ = nullptr;
  return CommitValue(document_, number_, stream, true);
}

// --- What the forms carry ------------------------------------------------------------------

bool WriteHeaderFooterOptionalContent(CVL_PDFDocumentEx_Data* document, DecorationForm& form) {
  const u32 group = CommitBuiltDictionary(document, [](CVL_PDFDictionaryEx_Data* dict, u32) {
    SetDictionaryName(&dict, "Type", "OCG");
    SetDictionaryString(&dict, "Name", "Headers/Footers", false);
    CVL_PDFDictionaryEx_Data* element = nullptr;
    SetDictionaryName(&element, "Subtype", "HF");
    CVL_PDFDictionaryEx_Data* usage = nullptr;
    SetDictionaryItem(&usage, "PageElement", element);
    SetDictionaryItem(&dict, "Usage", usage);
  });
  if (!group) return false;
  AddOptionalContentGroup(document, group);
  const u32 membership =
      CommitBuiltDictionary(document, [&](CVL_PDFDictionaryEx_Data* dict, u32 number) {
        SetDictionaryName(&dict, "Type", "OCMD");
        SetDictionaryReference(&dict, "OCGs", group, document, number);
      });
  if (!membership) return false;
  CVL_PDFDictionaryEx_Data* dict = form.Dictionary();
  return SetDictionaryReference(&dict, "OC", membership, document, form.Number());
}

bool WriteHeaderPieceInfo(CVL_PDFDocumentEx_Data* document, DecorationForm& form,
                          const HeaderFooterSettingsRecord& record) {
  return WritePieceInfo(document, form, "Header", BuildHeaderFooterSettingsXml(record));
}

bool WriteWatermarkPieceInfo(CVL_PDFDocumentEx_Data* document, DecorationForm& form,
                             const WatermarkSettingsRecord& record) {
  return WritePieceInfo(document, form, "Watermark", BuildWatermarkSettingsXml(record));
}
