// Print jobs: a JSON file with the document name, the device settings and
// the pages, each a list of GDI-level drawing operations (examples/README.md
// describes the format).
//
// A job is read once and never held whole. Reading it takes the settings,
// which come before the pages; playing it reads on, builds one page at a
// time and hands it on before the next is read, so its memory is that of
// one page, not of the job. A fault in a page is found when that page is
// read, after the pages before it were played: the message names the file,
// the line and column, and the field. Each font and image file the job
// names is opened, checked and loaded once, however many operations name it.
#pragma once

#include <array>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "resources.h"
#include "winddi.h"

namespace ztp_gdi {

// A malformed job; the message names the file and the place in it.
class JobError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Path commands in job units.
struct PathCommand {
  enum Kind { kMove, kLine, kBezier, kClose, kRect, kEllipse } kind = kMove;
  std::vector<double> values;
};

struct BrushSpec {
  enum Kind { kSolid, kHatch, kPattern } kind = kSolid;
  COLORREF color = 0;              // solid colour, hatch foreground
  COLORREF background = 0xFFFFFF;  // hatch background
  int hatch = 0;
  std::shared_ptr<ImageData> pattern;
  int patternBits = 1;
  bool patternTopDown = true;     // pattern and hatch surfaces
};

struct ClipSpec {
  enum Kind { kNone, kRects, kPath } kind = kNone;
  std::vector<std::array<double, 4>> rects;  // x, y, width, height
  std::vector<PathCommand> path;
};

struct Operation {
  enum Kind { kText, kStroke, kFill, kClip, kBitBlt, kStretchBlt, kCopyBits, kReadBack } kind = kText;
  std::string where;  // "pages[0].ops[3]"
  MIX mix = 0x0D0D;

  // text
  std::shared_ptr<FontData> font;
  double size = 12, x = 0, y = 0, angle = 0, widthScale = 1;
  COLORREF color = 0;
  std::u16string text;               // what pwszOrg carries
  std::vector<uint16_t> glyphs;      // one per unit of text
  std::vector<uint32_t> advances;    // font units, one per glyph
  bool glyphIndex = false, bold = false, italic = false, vertical = false;
  bool badTransform = false;
  // An opaque background: GDI hands the run's background rectangle and this
  // brush to the driver (otherwise neither).
  bool opaque = false;
  BrushSpec background;

  // paths
  std::vector<PathCommand> path;
  bool cosmetic = false;
  double width = 1, miterLimit = 10;
  ULONG join = JOIN_MITER, cap = ENDCAP_BUTT;
  std::vector<double> dash;  // job units
  bool dashInWidths = false;  // named styles: multiples of the width
  // The world transform of a stroke (x' = a x + c y, y' = b x + d y, in
  // job units about the page's origin): the path is drawn through it, and
  // its width and dashes are given before it, as in a geometric pen.
  std::array<double, 4> transform{1, 0, 0, 1};
  bool winding = false;
  BrushSpec brush;
  bool hasBrush = false;
  std::array<double, 2> brushOrigin{0, 0};  // job units

  // clip
  ClipSpec clip;

  // bitmaps
  std::shared_ptr<ImageData> image;
  int bits = 24;
  bool topDown = true;
  std::array<double, 4> dest{0, 0, 0, 0};  // x, y, width, height (job units)
  bool destSized = false;
  std::array<int, 4> src{0, 0, 0, 0};      // x, y, width, height (image pixels)
  ROP4 rop = 0xCCCC;
  ULONG stretchMode = COLORONCOLOR;
  std::array<int, 2> paste{0, 0};  // read-back: where the image goes in the bitmap (pixels)
};

struct Page {
  std::vector<Operation> ops;
};

class JobSource;

struct Job {
  std::string file;
  std::u16string document = u"Untitled";
  DEVMODEW devmode{};
  double unitsPerInch = 72;  // job units: points by default

  // Reads the pages one at a time, in order, and hands each to play with
  // its index as soon as it is read; stops early when play answers false
  // (and then answers false). Throws JobError at the first fault in a page
  // or after the pages, once the pages before it were handed on.
  bool ForEachPage(const std::function<bool(const Page&, size_t)>& play) const;

  std::shared_ptr<JobSource> source;  // the job's text, fonts and images
};

struct JobLimits {
  uint64_t imageBytes = 1ull << 30;  // all decoded images of the job together
};

// Opens a job file and reads its settings (everything before the pages);
// relative file names in it are taken from the job file's directory.
// Throws JobError.
Job ReadJob(const std::string& path, const JobLimits& limits = {});
Job ParseJob(const std::string& text, const std::string& file, const std::string& baseDir,
             const JobLimits& limits = {});

}  // namespace ztp_gdi
