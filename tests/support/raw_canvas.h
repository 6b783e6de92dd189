// A page canvas for tests below the drawing layer: every page added while it
// is installed gets the operators and resource entries of NextRawPage().
#pragma once

#include <string>
#include <tuple>
#include <vector>

#include "pdfwriter/pdf_objects.h"
#include "pdfwriter/pdf_page.h"

namespace ztp_test {

struct RawPage {
  std::string content;  // written as the page's (uncompressed) contents
  std::vector<std::tuple<std::string, std::string, u32>> resources;  // category, name, number
  float baseMatrix[6] = {1, 0, 0, 1, 0, 0};
};

inline RawPage& NextRawPage() {
  static RawPage page;
  return page;
}

class RawPageCanvas final : public IVL_PDFPageCanvas {
 public:
  i32 BeginPage(CVL_PDFDocumentEx_Data* document, float, float, CVL_PDFDictionaryEx_Data* page,
                float, u32, u32) override {
    if (!document) return -1;
    page_ = NextRawPage();
    if (page_.resources.empty()) return 0;
    CVL_PDFDictionaryEx_Data* resources = nullptr;
    NewPdfDictionary(&resources);
    for (const auto& [category, name, number] : page_.resources) {
      CVL_PDFDictionaryEx_Data* sub = nullptr;
      GetSubDictionary(resources, &sub, category);
      if (!sub) {
        NewPdfDictionary(&sub);
        SetDictionaryItem(&resources, category, sub);
      }
      SetDictionaryReference(&sub, name, number, nullptr, 0);
    }
    SetDictionaryItem(&page, "Resources", resources);
    return 0;
  }
  i32 EndPage(CVL_PDFStreamEx_Data* contents) override {
    if (page_.content.empty()) return 0;
    return SetStreamDataCopy(&contents, reinterpret_cast<const u8*>(page_.content.data()), 0,
                             static_cast<u32>(page_.content.size()))
               ? 0
               : -1;
  }
  void GetPageBaseMatrix(float out[6]) override {
    for (int i = 0; i < 6; ++i) out[i] = page_.baseMatrix[i];
  }
  void Release() override { delete this; }

 private:
  RawPage page_;
};

inline IVL_PDFPageCanvas* MakeRawPageCanvas() { return new RawPageCanvas; }

}  // namespace ztp_test
