// Checks of written PDF files with independent readers: qpdf, mutool,
// Ghostscript and poppler's pdfinfo/pdftoppm.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace ztp_test {

struct CommandResult {
  int status = -1;     // exit status, -1 when the command could not run
  std::string output;  // standard output and standard error together
};

// Runs a shell command line; arguments must already be quoted (Quote).
CommandResult RunCommand(const std::string& commandLine);
std::string Quote(const std::string& argument);

std::string ReadFileBytes(const std::string& path);
void WriteFileBytes(const std::string& path, const std::string& bytes);

// qpdf --check passes with no warning (with the user password, when given).
::testing::AssertionResult QpdfClean(const std::string& path, const std::string& password = {});
// qpdf --check-linearization finds the file linearised without a warning.
::testing::AssertionResult LinearizationClean(const std::string& path,
                                              const std::string& password = {});
// The objects reachable from the trailer's /Root, /Info and /Encrypt as qpdf
// reads them (decrypted, stream data as stored), as JSON text in which every
// reference names the place its target was first met in a walk from the
// trailer, and a reference to an object the file lacks reads as null. Two
// files that differ only in numbering and object order give the same text.
std::string ObjectGraph(const std::string& path, const std::string& password = {});
// mutool info opens the file without complaint.
::testing::AssertionResult MutoolOpens(const std::string& path);
// Ghostscript renders every page without an error.
::testing::AssertionResult GhostscriptRenders(const std::string& path);
// All three of the above.
::testing::AssertionResult ReadersAccept(const std::string& path);

// Page count and MediaBoxes ({x0, y0, x1, y1} per page) as pdfinfo reports them.
int PageCount(const std::string& path);
std::vector<std::array<double, 4>> MediaBoxes(const std::string& path);

// An object of the file as qpdf shows it: its dictionary (or value), or a
// stream's data raw or decoded.
enum class ObjectPart { kValue, kRawData, kDecodedData };
std::string QpdfObject(const std::string& path, unsigned number, ObjectPart part = ObjectPart::kValue);

// Bytes as lower-case hexadecimal digits, as qpdf prints keys and strings.
std::string LowerHex(const std::string& bytes);

// The value of an object as qpdf reads it back, in qpdf's JSON form (names
// "/name", strings "u:text", references "n 0 R", numbers as numbers); null
// when qpdf cannot give it.
nlohmann::json QpdfJsonValue(const std::string& path, unsigned number);

// The content of each page (its content streams decoded and joined), as
// qpdf reads them.
std::vector<std::string> PageContents(const std::string& path);
// Every page's "q" and "Q" operators pair up: none restores a level that
// was not saved, and none is left open at the page's end.
::testing::AssertionResult SaveLevelsBalance(const std::string& path);

// The text of the file's pages as pdftotext extracts it.
std::string ExtractText(const std::string& path);
// The same without layout (one line a run), for runs drawn far apart.
std::string ExtractRawText(const std::string& path);

// The fonts of the file as pdffonts lists them.
struct PdfFontRow {
  std::string name, type, encoding;
  bool embedded = false, subset = false, unicode = false;
  unsigned object = 0;
};
std::vector<PdfFontRow> ListFonts(const std::string& path);

// The glyphs of a page as MuPDF's structured text gives them: each glyph's
// origin in PDF user space of the page (y up) and its character.
struct PlacedChar {
  double x = 0, y = 0;
  char32_t c = 0;
};
std::vector<PlacedChar> PlacedChars(const std::string& path, int page = 1);

// The object numbers the file refers to ("n 0 R" anywhere, by qpdf's
// reading) that name no object of the file.
std::vector<unsigned> DanglingReferences(const std::string& path);

// A page rendered to RGB pixels (P6) at 72 dpi, by pdftoppm or by MuPDF.
struct Raster {
  int width = 0, height = 0;
  std::string pixels;
  const unsigned char* At(int x, int y) const {
    return reinterpret_cast<const unsigned char*>(pixels.data()) +
           (static_cast<size_t>(y) * width + x) * 3;
  }
};
enum class Renderer { kPoppler, kMuPdf, kGhostscript };
// Page numbers from 1; the image files are named from prefix. An empty
// raster when the renderer failed.
Raster RenderPage(const std::string& pdf, int page, const std::string& prefix,
                  Renderer renderer = Renderer::kPoppler, int dpi = 72);
// The bounding box {left, top, right, bottom} (pixels, right and bottom
// exclusive) of the pixels darker than mid-grey inside the region
// [x0, x1) x [y0, y1); all zero when there are none.
std::array<int, 4> InkBox(const Raster& r, int x0, int y0, int x1, int y1);
// Every page rendered by pdftoppm at the resolution, as PPM bytes; the
// image files are named from prefix.
std::vector<std::string> RenderAllPages(const std::string& pdf, const std::string& prefix, int dpi,
                                        const std::string& password = {});
// Each component within tolerance.
void ExpectPixel(const Raster& r, int x, int y, int red, int green, int blue, int tolerance = 3);

}  // namespace ztp_test
