#include "job.h"

#include <array>
#include <cmath>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <tuple>

#include "job_json.h"
#include "ztp_platform_paths.h"

namespace ztp_gdi {
namespace {

using json = JsonValue;

// Where a field of an object is: "pages[0].ops[2].font", or "units" at
// the root.
std::string At(const std::string& where, const std::string& key) {
  return where.empty() ? key : where + "." + key;
}

// Checks values of a job and loads the files it names. Fonts and images are
// kept by the identity of their file (device and inode), so every spelling
// of one file's path shares one copy, and the job's decoded images have a
// budget. A name once resolved is not opened again.
class Reader {
 public:
  Reader(std::string file, std::string baseDir, const JobLimits& limits)
      : file_(std::move(file)), baseDir_(std::move(baseDir)), limits_(limits) {}

  const std::string& file() const { return file_; }

  // What a message begins with: "file: ", or "file:line:column: " of the
  // place being read when place is set.
  std::function<std::string()> place;

  [[noreturn]] void Fail(const std::string& where, const std::string& what) const {
    throw JobError((place ? place() : file_ + ": ") + (where.empty() ? "" : where + ": ") + what);
  }

  void Keys(const json& object, const std::string& where, std::initializer_list<std::string_view> allowed) const {
    if (!object.is_object()) Fail(where, "must be an object");
    for (size_t i = 0; i < object.size(); ++i) {
      const std::string_view key = object.KeyAt(i);
      bool known = false;
      for (std::string_view k : allowed) known = known || key == k;
      if (!known) Fail(where, "unknown field '" + std::string(key) + "'");
    }
  }

  double Number(const json& object, const char* key, const std::string& where, double fallback,
                double min = -1e7, double max = 1e7) const {
    const json v = object[key];
    if (!v.exists()) return fallback;
    if (!v.is_number()) Fail(At(where, key), "must be a number");
    double d = v.number();
    if (!std::isfinite(d) || d < min || d > max) {
      Fail(At(where, key), "must lie between " + Short(min) + " and " + Short(max));
    }
    return d;
  }

  // A number that counts something: a whole number in [min, max].
  int Integer(const json& object, const char* key, const std::string& where, int fallback, int min,
              int max) const {
    double d = Number(object, key, where, fallback, min, max);
    if (d != std::floor(d)) Fail(At(where, key), "must be a whole number");
    return static_cast<int>(d);
  }

  bool Bool(const json& object, const char* key, const std::string& where, bool fallback) const {
    const json v = object[key];
    if (!v.exists()) return fallback;
    if (!v.is_boolean()) Fail(At(where, key), "must be true or false");
    return v.boolean();
  }

  std::string String(const json& object, const char* key, const std::string& where, bool required,
                     const std::string& fallback = "") const {
    const json v = object[key];
    if (!v.exists()) {
      if (required) Fail(where, "'" + std::string(key) + "' is missing");
      return fallback;
    }
    if (!v.is_string()) Fail(At(where, key), "must be a string");
    return v.string();
  }

  // A required string, as the value holds it.
  std::string_view Name(const json& object, const char* key, const std::string& where) const {
    const json v = object[key];
    if (!v.exists()) Fail(where, "'" + std::string(key) + "' is missing");
    if (!v.is_string()) Fail(At(where, key), "must be a string");
    return v.text();
  }

  std::vector<double> Numbers(const json& v, const std::string& where, size_t min, size_t max) const {
    if (!v.is_array()) Fail(where, "must be an array of numbers");
    if (v.size() < min || v.size() > max) {
      Fail(where, "must hold " + (min == max ? std::to_string(min) : "from " + std::to_string(min) + " to " + std::to_string(max)) + " numbers");
    }
    std::vector<double> out;
    out.reserve(v.size());
    for (const json& n : v) {
      if (!n.is_number() || !std::isfinite(n.number()) || std::fabs(n.number()) > 1e7) {
        Fail(where, "must hold numbers of at most 1e7");
      }
      out.push_back(n.number());
    }
    return out;
  }

  COLORREF Color(const json& object, const char* key, const std::string& where, COLORREF fallback) const {
    const json v = object[key];
    if (!v.exists()) return fallback;
    return ColorValue(v, At(where, key));
  }

  COLORREF ColorValue(const json& v, const std::string& at) const {
    if (v.is_string()) {
      std::string s = v.string();
      if (s.size() == 7 && s[0] == '#' && s.find_first_not_of("0123456789abcdefABCDEF", 1) == std::string::npos) {
        unsigned long rgb = std::stoul(s.substr(1), nullptr, 16);
        return RGB((rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF);
      }
      Fail(at, "must be \"#RRGGBB\" or [r, g, b]");
    }
    auto c = Numbers(v, at, 3, 3);
    for (double d : c) {
      if (d < 0 || d > 255 || d != std::floor(d)) Fail(at, "components must be whole numbers from 0 to 255");
    }
    return RGB(static_cast<int>(c[0]), static_cast<int>(c[1]), static_cast<int>(c[2]));
  }

  std::string InputPath(const std::string& name, const std::string& where) const {
    if (name.empty()) Fail(where, "file name is empty");
    if (name.find('\0') != std::string::npos) Fail(where, "file name holds a NUL byte");
    if (name[0] == '/' || baseDir_.empty()) return name;
    return baseDir_ + "/" + name;
  }

  // The font file of field of the operation at where.
  std::shared_ptr<FontData> Font(std::string_view name, int face, const std::string& operation, const char* field) {
    // Runs of operations in one font ask for it again and again.
    if (lastFont_ && name == lastFontName_ && face == lastFont_->faceIndex) return lastFont_;
    lastFontName_ = name;
    lastFont_ = FontNamed(lastFontName_, face, operation, field);
    return lastFont_;
  }

  std::shared_ptr<FontData> FontNamed(const std::string& name, int face, const std::string& operation,
                                      const char* field) {
    auto named = fontNames_.find(std::make_pair(name, face));
    if (named != fontNames_.end()) return named->second;
    const std::string where = At(operation, field);
    InputFile file;
    std::string error;
    if (!file.Open(InputPath(name, where), &error)) Fail(where, error);
    const auto key = std::make_tuple(file.device(), file.inode(), face);
    auto it = fonts_.find(key);
    if (it == fonts_.end()) {
      auto font = LoadFont(file, face, &error);
      if (!font) Fail(where, error);
      it = fonts_.emplace(key, std::move(font)).first;
    }
    fontNames_.emplace(std::make_pair(name, face), it->second);
    return it->second;
  }

  // The image file of field of the operation (or brush) at where.
  std::shared_ptr<ImageData> Image(std::string_view name, const std::string& operation, const char* field) {
    auto named = imageNames_.find(name);
    if (named != imageNames_.end()) return named->second;
    const std::string where = At(operation, field);
    InputFile file;
    std::string error;
    if (!file.Open(InputPath(std::string(name), where), &error)) Fail(where, error);
    const auto key = std::make_pair(file.device(), file.inode());
    auto it = images_.find(key);
    if (it == images_.end()) {
      auto image = LoadImage(file, &error);
      if (!image) Fail(where, error);
      const uint64_t bytes = image->pixels.size() * sizeof(uint32_t);
      if (imageBytes_ + bytes > limits_.imageBytes) {
        Fail(where, "the job's images take more than " + std::to_string(limits_.imageBytes >> 20) + " MiB once decoded");
      }
      imageBytes_ += bytes;
      it = images_.emplace(key, std::move(image)).first;
    }
    imageNames_.emplace(std::string(name), it->second);
    return it->second;
  }

  static std::string Short(double d) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%g", d);
    return buf;
  }

 private:
  std::string file_;
  std::string baseDir_;
  JobLimits limits_;
  // By the file's identity, and by the names (as the job spells them) that
  // led to it.
  std::map<std::tuple<uint64_t, uint64_t, int>, std::shared_ptr<FontData>> fonts_;
  std::map<std::pair<uint64_t, uint64_t>, std::shared_ptr<ImageData>> images_;
  std::map<std::pair<std::string, int>, std::shared_ptr<FontData>> fontNames_;
  std::map<std::string, std::shared_ptr<ImageData>, std::less<>> imageNames_;
  std::string lastFontName_;
  std::shared_ptr<FontData> lastFont_;
  uint64_t imageBytes_ = 0;
};

std::vector<PathCommand> ReadPath(Reader& r, const json& v, const std::string& where) {
  if (!v.is_array() || v.empty()) r.Fail(where, "must be a non-empty array of path commands");
  std::vector<PathCommand> out;
  bool open = false;
  for (size_t i = 0; i < v.size(); ++i) {
    const std::string at = where + "[" + std::to_string(i) + "]";
    const json& c = v.at(i);
    if (!c.is_object() || c.size() != 1) r.Fail(at, "must be an object with one command");
    const std::string name(c.KeyAt(0));
    const json& arg = c.at(0);
    PathCommand cmd;
    if (name == "move") {
      cmd.kind = PathCommand::kMove, cmd.values = r.Numbers(arg, at + ".move", 2, 2), open = true;
    } else if (name == "line" || name == "bezier") {
      cmd.kind = name == "line" ? PathCommand::kLine : PathCommand::kBezier;
      cmd.values = r.Numbers(arg, at + "." + name, 2, 200000);
      if (cmd.values.size() % 2) r.Fail(at + "." + name, "must hold x, y pairs");
      if (cmd.kind == PathCommand::kBezier && cmd.values.size() % 6) {
        r.Fail(at + ".bezier", "must hold three points for each curve");
      }
      if (!open && out.empty()) r.Fail(at, "a path must start with move, rect or ellipse");
      open = true;
    } else if (name == "close") {
      if (!arg.is_boolean() || !arg.boolean()) r.Fail(at + ".close", "must be true");
      if (out.empty()) r.Fail(at, "close without a figure");
      cmd.kind = PathCommand::kClose, open = false;
    } else if (name == "rect" || name == "ellipse") {
      cmd.kind = name == "rect" ? PathCommand::kRect : PathCommand::kEllipse;
      cmd.values = r.Numbers(arg, at + "." + name, 4, 4);
      open = false;
    } else {
      r.Fail(at, "unknown path command '" + name + "'");
    }
    out.push_back(std::move(cmd));
  }
  return out;
}

MIX ReadMix(Reader& r, const json& op, const std::string& where) {
  if (!op.contains("mix")) return 0x0D0D;
  static const std::map<std::string, int> names = {
      {"black", R2_BLACK}, {"notmergepen", R2_NOTMERGEPEN}, {"masknotpen", R2_MASKNOTPEN},
      {"notcopypen", R2_NOTCOPYPEN}, {"maskpennot", R2_MASKPENNOT}, {"not", R2_NOT},
      {"xorpen", R2_XORPEN}, {"notmaskpen", R2_NOTMASKPEN}, {"maskpen", R2_MASKPEN},
      {"notxorpen", R2_NOTXORPEN}, {"nop", R2_NOP}, {"mergenotpen", R2_MERGENOTPEN},
      {"copypen", R2_COPYPEN}, {"mergepennot", R2_MERGEPENNOT}, {"mergepen", R2_MERGEPEN},
      {"white", R2_WHITE}};
  const json& v = op["mix"];
  if (v.is_string()) {
    auto it = names.find(v.string());
    if (it == names.end()) r.Fail(where + ".mix", "unknown mix '" + v.string() + "'");
    return static_cast<MIX>((it->second << 8) | it->second);
  }
  MIX m = static_cast<MIX>(r.Integer(op, "mix", where, 0, 0x0101, 0x1010));
  if ((m & 0xFF) < 1 || (m & 0xFF) > 16 || (m >> 8) < 1 || (m >> 8) > 16) r.Fail(where + ".mix", "not a valid MIX");
  return m;
}

ROP4 ReadRop(Reader& r, const json& op, const std::string& where) {
  if (!op.contains("rop")) return 0xCCCC;
  static const std::map<std::string, unsigned> names = {
      {"SRCCOPY", 0xCC}, {"SRCPAINT", 0xEE}, {"SRCAND", 0x88}, {"SRCINVERT", 0x66},
      {"SRCERASE", 0x44}, {"NOTSRCCOPY", 0x33}, {"NOTSRCERASE", 0x11}, {"MERGECOPY", 0xC0},
      {"MERGEPAINT", 0xBB}, {"PATCOPY", 0xF0}, {"PATPAINT", 0xFB}, {"PATINVERT", 0x5A},
      {"DSTINVERT", 0x55}, {"BLACKNESS", 0x00}, {"WHITENESS", 0xFF}};
  const json& v = op["rop"];
  if (v.is_string()) {
    auto it = names.find(v.string());
    if (it == names.end()) r.Fail(where + ".rop", "unknown raster operation '" + v.string() + "'");
    return (it->second << 8) | it->second;
  }
  return static_cast<ROP4>(r.Integer(op, "rop", where, 0, 0, 0xFFFF));
}

BrushSpec ReadBrush(Reader& r, const json& v, const std::string& where) {
  BrushSpec b;
  if (v.is_string()) {
    b.color = r.ColorValue(v, where);
    return b;
  }
  r.Keys(v, where, {"color", "hatch", "background", "pattern", "bits", "bottom_up"});
  b.color = r.Color(v, "color", where, 0);
  if (v.contains("hatch")) {
    b.kind = BrushSpec::kHatch;
    const json& h = v["hatch"];
    static const std::map<std::string, int> names = {{"horizontal", 0}, {"vertical", 1}, {"fdiagonal", 2},
                                                     {"bdiagonal", 3}, {"cross", 4}, {"diagcross", 5}};
    if (h.is_string()) {
      auto it = names.find(h.string());
      if (it == names.end()) r.Fail(where + ".hatch", "unknown hatch style");
      b.hatch = it->second;
    } else {
      b.hatch = r.Integer(v, "hatch", where, 0, 0, 5);
    }
    b.background = r.Color(v, "background", where, 0xFFFFFF);
    b.patternTopDown = !r.Bool(v, "bottom_up", where, false);
  } else if (v.contains("pattern")) {
    b.kind = BrushSpec::kPattern;
    b.pattern = r.Image(r.Name(v, "pattern", where), where, "pattern");
    b.patternBits = r.Integer(v, "bits", where, b.pattern->naturalBits, 1, 32);
    b.patternTopDown = !r.Bool(v, "bottom_up", where, false);
    std::string error;
    if (!CheckDepth(*b.pattern, b.patternBits, &error)) r.Fail(where, error);
  }
  return b;
}

ClipSpec ReadClip(Reader& r, const json& op, const std::string& where) {
  ClipSpec c;
  auto rect = [&](const json& v, const std::string& at) {
    auto n = r.Numbers(v, at, 4, 4);
    if (n[2] < 0 || n[3] < 0) r.Fail(at, "width and height must not be negative");
    return std::array<double, 4>{n[0], n[1], n[2], n[3]};
  };
  if (op.contains("rect")) {
    c.kind = ClipSpec::kRects;
    c.rects.push_back(rect(op["rect"], where + ".rect"));
  } else if (op.contains("rects")) {
    c.kind = ClipSpec::kRects;
    const json& list = op["rects"];
    if (!list.is_array() || list.empty() || list.size() > 10000) r.Fail(where + ".rects", "must be a list of rectangles");
    for (size_t i = 0; i < list.size(); ++i) c.rects.push_back(rect(list.at(i), where + ".rects[" + std::to_string(i) + "]"));
  } else if (op.contains("path")) {
    c.kind = ClipSpec::kPath;
    c.path = ReadPath(r, op["path"], where + ".path");
  }
  return c;
}

std::array<double, 2> ReadBrushOrigin(Reader& r, const json& op, const std::string& where) {
  if (!op.contains("brush_origin")) return {0, 0};
  auto v = r.Numbers(op["brush_origin"], where + ".brush_origin", 2, 2);
  return {v[0], v[1]};
}

std::vector<double> ReadDash(Reader& r, const json& op, const std::string& where, bool* inWidths) {
  *inWidths = false;
  if (!op.contains("dash")) return {};
  const json& v = op["dash"];
  if (v.is_string()) {
    static const std::map<std::string, std::vector<double>> named = {
        {"solid", {}}, {"dash", {3, 1}}, {"dot", {1, 1}}, {"dashdot", {3, 1, 1, 1}},
        {"dashdotdot", {3, 1, 1, 1, 1, 1}}};
    auto it = named.find(v.string());
    if (it == named.end()) r.Fail(where + ".dash", "unknown dash style");
    *inWidths = true;
    return it->second;
  }
  auto d = r.Numbers(v, where + ".dash", 1, 16);
  for (double x : d) {
    if (x <= 0) r.Fail(where + ".dash", "lengths must be positive");
  }
  return d;
}

void ReadImageFields(Reader& r, const json& op, const std::string& where, Operation* o, bool required) {
  if (!op.contains("image")) {
    if (required) r.Fail(where, "'image' is missing");
    return;
  }
  o->image = r.Image(r.Name(op, "image", where), where, "image");
  o->bits = r.Integer(op, "bits", where, o->image->naturalBits, 1, 32);
  o->topDown = !r.Bool(op, "bottom_up", where, false);
  std::string error;
  if (!CheckDepth(*o->image, o->bits, &error)) r.Fail(where + ".bits", error);
  o->src = {0, 0, o->image->width, o->image->height};
  if (op.contains("src")) {
    auto s = r.Numbers(op["src"], where + ".src", 4, 4);
    for (double d : s) {
      if (d != std::floor(d)) r.Fail(where + ".src", "must hold whole pixels");
    }
    if (s[0] < 0 || s[1] < 0 || s[2] < 1 || s[3] < 1 || s[0] + s[2] > o->image->width ||
        s[1] + s[3] > o->image->height) {
      r.Fail(where + ".src", "must lie inside the image (" + std::to_string(o->image->width) + " x " +
                                 std::to_string(o->image->height) + ")");
    }
    o->src = {static_cast<int>(s[0]), static_cast<int>(s[1]), static_cast<int>(s[2]), static_cast<int>(s[3])};
  }
}

Operation ReadOperation(Reader& r, const json& op, const std::string& where) {
  if (!op.is_object()) r.Fail(where, "must be an object");
  Operation o;
  o.where = where;
  const std::string kind = r.String(op, "op", where, true);
  if (kind == "text") {
    r.Keys(op, where, {"op", "font", "face", "size", "x", "y", "color", "text", "glyphs", "bold", "italic",
                       "vertical", "angle", "width_scale", "clip_note", "bad_transform", "background"});
    o.kind = Operation::kText;
    const int face = r.Integer(op, "face", where, 0, 0, 1000);
    o.font = r.Font(r.Name(op, "font", where), face, where, "font");
    o.size = r.Number(op, "size", where, 12, 0.1, 10000);
    o.x = r.Number(op, "x", where, 0);
    o.y = r.Number(op, "y", where, 0);
    o.color = r.Color(op, "color", where, 0);
    o.bold = r.Bool(op, "bold", where, false);
    o.italic = r.Bool(op, "italic", where, false);
    o.vertical = r.Bool(op, "vertical", where, false);
    o.angle = r.Number(op, "angle", where, 0, -3600, 3600);
    o.widthScale = r.Number(op, "width_scale", where, 1, 0.01, 100);
    o.badTransform = r.Bool(op, "bad_transform", where, false);
    if (op.contains("background")) {
      o.opaque = true;
      o.background = ReadBrush(r, op["background"], where + ".background");
    }
    if (op.contains("glyphs")) {
      if (op.contains("text")) r.Fail(where, "give either 'text' or 'glyphs'");
      auto g = r.Numbers(op["glyphs"], where + ".glyphs", 1, 100000);
      o.glyphIndex = true;
      for (double d : g) {
        if (d != std::floor(d) || d < 0 || d >= o.font->glyphCount) {
          r.Fail(where + ".glyphs", "glyph indexes must be whole numbers below " + std::to_string(o.font->glyphCount));
        }
        o.glyphs.push_back(static_cast<uint16_t>(d));
        o.text += static_cast<char16_t>(d);
        o.advances.push_back(o.font->AdvanceOf(static_cast<uint16_t>(d)));
      }
    } else {
      const std::string_view utf8 = r.Name(op, "text", where);
      if (utf8.empty() || utf8.size() > 100000) r.Fail(where + ".text", "must hold 1 to 100000 bytes");
      o.text = ztp_platform::Utf8ToWide(utf8);
      o.glyphs.reserve(o.text.size());
      o.advances.reserve(o.text.size());
      for (size_t i = 0; i < o.text.size(); ++i) {
        char16_t u = o.text[i];
        uint32_t cp = u;
        bool pair = u >= 0xD800 && u <= 0xDBFF && i + 1 < o.text.size() && o.text[i + 1] >= 0xDC00 &&
                    o.text[i + 1] <= 0xDFFF;
        if (pair) cp = 0x10000 + ((u - 0xD800) << 10) + (o.text[i + 1] - 0xDC00);
        uint16_t g = o.font->GlyphOf(cp);
        o.glyphs.push_back(g);
        o.advances.push_back(o.font->AdvanceOf(g));
        if (pair) {
          // The low surrogate keeps its place with no glyph and no advance.
          o.glyphs.push_back(0);
          o.advances.push_back(0);
          ++i;
        }
      }
    }
  } else if (kind == "stroke") {
    r.Keys(op, where,
           {"op", "path", "width", "cosmetic", "color", "join", "cap", "miter_limit", "dash", "mix", "transform"});
    o.kind = Operation::kStroke;
    if (!op.contains("path")) r.Fail(where, "'path' is missing");
    o.path = ReadPath(r, op["path"], where + ".path");
    o.cosmetic = r.Bool(op, "cosmetic", where, false);
    o.width = r.Number(op, "width", where, 1, 0, 10000);
    o.color = r.Color(op, "color", where, 0);
    o.miterLimit = r.Number(op, "miter_limit", where, 10, 1, 1000);
    static const std::map<std::string, ULONG> joins = {{"round", JOIN_ROUND}, {"bevel", JOIN_BEVEL}, {"miter", JOIN_MITER}};
    static const std::map<std::string, ULONG> caps = {{"round", ENDCAP_ROUND}, {"square", ENDCAP_SQUARE}, {"butt", ENDCAP_BUTT}};
    std::string join = r.String(op, "join", where, false, "miter");
    std::string cap = r.String(op, "cap", where, false, "butt");
    if (!joins.count(join)) r.Fail(where + ".join", "must be round, bevel or miter");
    if (!caps.count(cap)) r.Fail(where + ".cap", "must be round, square or butt");
    o.join = joins.at(join);
    o.cap = caps.at(cap);
    o.dash = ReadDash(r, op, where, &o.dashInWidths);
    o.mix = ReadMix(r, op, where);
    if (op.contains("transform")) {
      auto m = r.Numbers(op["transform"], where + ".transform", 4, 4);
      for (double v : m) {
        if (std::fabs(v) > 1000) r.Fail(where + ".transform", "terms must lie within -1000 to 1000");
      }
      if (m[0] * m[3] - m[1] * m[2] == 0) r.Fail(where + ".transform", "must not be singular");
      o.transform = {m[0], m[1], m[2], m[3]};
    }
  } else if (kind == "fill") {
    r.Keys(op, where, {"op", "path", "brush", "rule", "mix", "brush_origin"});
    o.kind = Operation::kFill;
    if (!op.contains("path")) r.Fail(where, "'path' is missing");
    o.path = ReadPath(r, op["path"], where + ".path");
    o.brush = op.contains("brush") ? ReadBrush(r, op["brush"], where + ".brush") : BrushSpec{};
    o.hasBrush = true;
    std::string rule = r.String(op, "rule", where, false, "alternate");
    if (rule != "alternate" && rule != "winding") r.Fail(where + ".rule", "must be alternate or winding");
    o.winding = rule == "winding";
    o.mix = ReadMix(r, op, where);
    o.brushOrigin = ReadBrushOrigin(r, op, where);
  } else if (kind == "clip") {
    r.Keys(op, where, {"op", "rect", "rects", "path"});
    o.kind = Operation::kClip;
    o.clip = ReadClip(r, op, where);
  } else if (kind == "bitblt" || kind == "stretchblt" || kind == "copybits") {
    o.kind = kind == "bitblt" ? Operation::kBitBlt : kind == "stretchblt" ? Operation::kStretchBlt : Operation::kCopyBits;
    if (o.kind == Operation::kBitBlt) {
      r.Keys(op, where, {"op", "image", "bits", "bottom_up", "src", "dest", "rect", "rop", "brush", "brush_origin"});
      o.rop = ReadRop(r, op, where);
      const bool usesSource = (((o.rop >> 2) ^ o.rop) & 0x3333) != 0;
      ReadImageFields(r, op, where, &o, usesSource);
      if (op.contains("brush")) {
        o.brush = ReadBrush(r, op["brush"], where + ".brush");
        o.hasBrush = true;
      }
      o.brushOrigin = ReadBrushOrigin(r, op, where);
    } else {
      r.Keys(op, where, {"op", "image", "bits", "bottom_up", "src", "dest", "mode"});
      ReadImageFields(r, op, where, &o, true);
      if (o.kind == Operation::kStretchBlt) {
        o.stretchMode = static_cast<ULONG>(r.Integer(op, "mode", where, COLORONCOLOR, 1, 4));
      }
    }
    if (op.contains("rect")) {
      auto d = r.Numbers(op["rect"], where + ".rect", 4, 4);
      o.dest = {d[0], d[1], d[2], d[3]};
      o.destSized = true;
    } else if (op.contains("dest")) {
      auto d = r.Numbers(op["dest"], where + ".dest", o.kind == Operation::kStretchBlt ? 4 : 2, 4);
      if (d.size() == 3) r.Fail(where + ".dest", "must be [x, y] or [x, y, width, height]");
      o.dest = {d[0], d[1], d.size() == 4 ? d[2] : 0, d.size() == 4 ? d[3] : 0};
      o.destSized = d.size() == 4;
    } else {
      r.Fail(where, "'dest' is missing");
    }
    if (!o.image && !o.destSized) r.Fail(where, "a transfer without an image needs 'rect' [x, y, width, height]");
  } else if (kind == "readback") {
    // GDI reads the page back into a bitmap of its own, the application
    // draws the image into it, and GDI copies the bitmap back.
    r.Keys(op, where, {"op", "rect", "bits", "bottom_up", "image", "paste"});
    o.kind = Operation::kReadBack;
    if (!op.contains("rect")) r.Fail(where, "'rect' is missing");
    auto d = r.Numbers(op["rect"], where + ".rect", 4, 4);
    if (d[2] < 0 || d[3] < 0) r.Fail(where + ".rect", "width and height must not be negative");
    o.dest = {d[0], d[1], d[2], d[3]};
    o.destSized = true;
    o.bits = r.Integer(op, "bits", where, 24, 24, 32);
    if (o.bits != 24 && o.bits != 32) r.Fail(where + ".bits", "must be 24 or 32");
    o.topDown = !r.Bool(op, "bottom_up", where, false);
    if (op.contains("image")) o.image = r.Image(r.Name(op, "image", where), where, "image");
    if (op.contains("paste")) {
      auto p = r.Numbers(op["paste"], where + ".paste", 2, 2);
      for (double v : p) {
        if (v != std::floor(v) || v < 0 || v > 32767) r.Fail(where + ".paste", "must hold whole pixels from 0 to 32767");
      }
      o.paste = {static_cast<int>(p[0]), static_cast<int>(p[1])};
    }
  } else {
    r.Fail(where + ".op", "unknown operation '" + kind + "'");
  }
  return o;
}

void ReadDevmode(Reader& r, const json& v, DEVMODEW* dm) {
  const std::string where = "devmode";
  r.Keys(v, where, {"paper", "paper_mm", "orientation", "scale", "resolution", "copies", "color"});
  if (v.contains("paper")) {
    dm->dmPaperSize = static_cast<short>(r.Integer(v, "paper", where, 9, 1, 32767));
    dm->dmFields |= DM_PAPERSIZE;
  }
  if (v.contains("paper_mm")) {
    auto mm = r.Numbers(v["paper_mm"], where + ".paper_mm", 2, 2);
    for (double d : mm) {
      if (d < 1 || d > 3276) r.Fail(where + ".paper_mm", "sides must lie between 1 and 3276 mm");
    }
    dm->dmPaperWidth = static_cast<short>(std::lround(mm[0] * 10));
    dm->dmPaperLength = static_cast<short>(std::lround(mm[1] * 10));
    dm->dmFields |= DM_PAPERWIDTH | DM_PAPERLENGTH;
  }
  if (v.contains("orientation")) {
    std::string o = r.String(v, "orientation", where, true);
    if (o != "portrait" && o != "landscape") r.Fail(where + ".orientation", "must be portrait or landscape");
    dm->dmOrientation = o == "portrait" ? DMORIENT_PORTRAIT : DMORIENT_LANDSCAPE;
    dm->dmFields |= DM_ORIENTATION;
  }
  if (v.contains("scale")) {
    dm->dmScale = static_cast<short>(r.Integer(v, "scale", where, 100, 1, 1000));
    dm->dmFields |= DM_SCALE;
  }
  if (v.contains("copies")) {
    dm->dmCopies = static_cast<short>(r.Integer(v, "copies", where, 1, 1, 999));
    dm->dmFields |= DM_COPIES;
  }
  if (v.contains("color")) {
    dm->dmColor = r.Bool(v, "color", where, true) ? DMCOLOR_COLOR : DMCOLOR_MONOCHROME;
    dm->dmFields |= DM_COLOR;
  }
  if (v.contains("resolution")) {
    const json& res = v["resolution"];
    std::vector<double> d = res.is_array() ? r.Numbers(res, where + ".resolution", 1, 2)
                                           : std::vector<double>{r.Number(v, "resolution", where, 96, 1, 4800)};
    for (double x : d) {
      if (x < 1 || x > 4800 || x != std::floor(x)) r.Fail(where + ".resolution", "must be whole dots per inch from 1 to 4800");
    }
    dm->dmPrintQuality = static_cast<short>(d[0]);
    dm->dmFields |= DM_PRINTQUALITY;
    if (d.size() == 2) {
      dm->dmYResolution = static_cast<short>(d[1]);
      dm->dmFields |= DM_YRESOLUTION;
    }
  }
}

// The settings: the root's fields before the pages.
void ReadRoot(Reader& r, const json& root, bool hasPages, Job* job) {
  r.Keys(root, "", {"document", "units", "devmode"});
  job->devmode.dmSpecVersion = DM_SPECVERSION;
  job->devmode.dmSize = sizeof(DEVMODEW);
  const char16_t device[] = u"ztp PDF";
  std::memcpy(job->devmode.dmDeviceName, device, sizeof device);
  if (root.contains("document")) {
    std::string doc = r.String(root, "document", "", true);
    if (doc.size() > 1000) r.Fail("document", "is longer than 1000 bytes");
    job->document = ztp_platform::Utf8ToWide(doc);
  }
  std::string units = r.String(root, "units", "", false, "pt");
  static const std::map<std::string, double> perInch = {{"pt", 72}, {"px", 0}, {"mm", 25.4}, {"in", 1}};
  if (!perInch.count(units)) r.Fail("units", "must be pt, px, mm or in");
  job->unitsPerInch = perInch.at(units);
  if (root.contains("devmode")) ReadDevmode(r, root["devmode"], &job->devmode);
  if (!hasPages) r.Fail("", "'pages' is missing");
}

std::string Directory(const std::string& path) {
  auto slash = path.rfind('/');
  if (slash == std::string::npos) return {};
  return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

// A job's text (a file kept open, or a text in memory) as it is read, and
// the fonts and images its reading loaded. The settings are read first; the
// pages follow, from where the settings ended.
class JobSource {
 public:
  JobSource(std::string file, std::string baseDir, const JobLimits& limits)
      : reader_(std::move(file), std::move(baseDir), limits) {
    reader_.place = [this] { return faultAt_ == kNowhere ? reader_.file() + ": " : Place(faultAt_); };
  }

  InputFile input;
  std::string text;
  bool inMemory = false;

  // Reads the root's fields up to its pages into job.
  void ReadSettings(Job* job) {
    Guard([&] {
      json_ = NewReader(0);
      json_->SkipByteOrderMark();
      const int first = json_->PeekValue();
      if (first != '{') {
        // Another value is read (to tell it from a syntax error) unless it
        // could be long.
        if (first != '[' && first != '"') json_->ReadValue(&settings_);
        reader_.Fail("", "the job must be a JSON object");
      }
      json_->Take();
      std::vector<JsonValue> fields;
      std::set<std::string> keys;
      std::string key;
      uint64_t keyAt = 0;
      bool hasPages = false;
      for (bool first = true; json_->NextMember(first, &key, &keyAt); first = false) {
        if (!keys.insert(key).second) reader_.Fail("", "field '" + key + "' is given twice");
        if (key == "pages") {
          hasPages = true;
          if (json_->PeekValue() != '[') reader_.Fail("pages", "must be an array");
          pagesAt_ = json_->offset();
          break;
        }
        fields.push_back(ReadField([&] { return json_->ReadValue(&settings_, key); }, key));
      }
      if (!hasPages) json_->End();
      ReadRoot(reader_, settings_.Object(fields), hasPages, job);
    });
  }

  // Reads the pages (again from their start, after the first time) and
  // what follows them; answers false when onPage stopped the reading.
  bool ReadPages(const std::function<bool(const Page&, size_t)>& onPage) {
    bool complete = false;
    Guard([&] {
      if (!json_ || json_->offset() != pagesAt_) json_ = NewReader(pagesAt_);
      json_->Peek();
      json_->Take();  // the pages' "[", seen by ReadSettings
      Page current;
      for (size_t page = 0; json_->NextElement(page == 0); ++page) {
        char pageAt[48];
        std::snprintf(pageAt, sizeof pageAt, "pages[%zu]", page);
        json_->Peek();
        faultAt_ = json_->offset();
        if (page >= kMaxPages) reader_.Fail("pages", "more than " + std::to_string(kMaxPages) + " pages");
        if (json_->PeekValue() != '{') reader_.Fail(pageAt, "must be an object");
        json_->Take();
        current.ops.clear();  // keeps its room for the next page
        bool hasOps = false;
        std::string key;
        for (bool first = true; json_->NextMember(first, &key, &faultAt_); first = false) {
          if (key != "ops") reader_.Fail(pageAt, "unknown field '" + key + "'");
          if (hasOps) reader_.Fail(pageAt, "field 'ops' is given twice");
          hasOps = true;
          json_->Peek();
          faultAt_ = json_->offset();
          if (json_->PeekValue() != '[') reader_.Fail(std::string(pageAt) + ".ops", "must be an array");
          json_->Take();
          for (size_t op = 0; json_->NextElement(op == 0); ++op) {
            char at[96];
            std::snprintf(at, sizeof at, "%s.ops[%zu]", pageAt, op);
            const std::string where = at;
            json_->Peek();
            faultAt_ = json_->offset();
            operation_.Clear();
            const JsonValue value = ReadField([&] { return json_->ReadValue(&operation_); }, where);
            current.ops.push_back(ReadOperation(reader_, value, where));
          }
        }
        faultAt_ = kNowhere;
        if (!onPage(current, page)) return;
      }
      // The rest of the root: its end.
      std::string key;
      while (json_->NextMember(false, &key, &faultAt_)) {
        reader_.Fail(key == "pages" ? "" : key,
                     key == "pages" ? "field 'pages' is given twice" : "must come before 'pages'");
      }
      json_->End();
      complete = true;
    });
    return complete;
  }

 private:
  static constexpr uint64_t kNowhere = UINT64_MAX;
  static constexpr size_t kMaxPages = 10000;

  std::unique_ptr<JsonReader> NewReader(uint64_t offset) {
    return std::make_unique<JsonReader>(inMemory ? nullptr : &input, inMemory ? &text : nullptr, offset);
  }

  // A value read whole; a fault of its own (a field given twice) is named
  // by where.
  template <class F>
  JsonValue ReadField(const F& read, const std::string& where) {
    try {
      return read();
    } catch (const JsonFault& fault) {
      if (fault.kind != JsonFault::kField) throw;
      faultAt_ = fault.offset;
      reader_.Fail(where, fault.what);
    }
  }

  // Runs read, turning the text's faults into JobError with their place.
  template <class F>
  void Guard(const F& read) {
    try {
      read();
    } catch (const JsonFault& fault) {
      faultAt_ = kNowhere;
      if (fault.kind == JsonFault::kRead) throw JobError(fault.what);
      throw JobError(Place(fault.offset) + fault.what);
    }
    faultAt_ = kNowhere;
  }

  // "file:line:column: " of the byte at offset.
  std::string Place(uint64_t offset) {
    uint64_t line = 1, column = 1;
    JsonReader::Locate(inMemory ? nullptr : &input, inMemory ? &text : nullptr, offset, &line, &column);
    return reader_.file() + ":" + std::to_string(line) + ":" + std::to_string(column) + ": ";
  }

  Reader reader_;
  std::unique_ptr<JsonReader> json_;
  JsonArena settings_, operation_;
  uint64_t pagesAt_ = 0;          // where the pages' array begins
  uint64_t faultAt_ = kNowhere;   // where what is being read begins
};

bool Job::ForEachPage(const std::function<bool(const Page&, size_t)>& play) const {
  if (!source) return true;
  return source->ReadPages(play);
}

Job ParseJob(const std::string& text, const std::string& file, const std::string& baseDir,
             const JobLimits& limits) {
  auto source = std::make_shared<JobSource>(file, baseDir, limits);
  source->text = text;
  source->inMemory = true;
  Job job;
  job.file = file;
  source->ReadSettings(&job);
  job.source = std::move(source);
  return job;
}

Job ReadJob(const std::string& path, const JobLimits& limits) {
  auto source = std::make_shared<JobSource>(path, Directory(path), limits);
  std::string error;
  if (!source->input.Open(path, &error)) throw JobError(error);
  Job job;
  job.file = path;
  source->ReadSettings(&job);
  job.source = std::move(source);
  return job;
}

}  // namespace ztp_gdi
