#include "tests/support/pdf_check.h"

#include <nlohmann/json.hpp>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <set>
#include <sstream>

namespace ztp_test {

std::string Quote(const std::string& argument) {
  std::string out = "'";
  for (char c : argument) {
    if (c == '\'') out += "'\\''";
    else out += c;
  }
  return out + "'";
}

CommandResult RunCommand(const std::string& commandLine) {
  CommandResult result;
  std::string full = commandLine + " 2>&1";
  FILE* pipe = popen(full.c_str(), "r");
  if (!pipe) return result;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) result.output.append(buffer, n);
  int status = pclose(pipe);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

std::string ReadFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void WriteFileBytes(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

namespace {

std::string QpdfPassword(const std::string& password) {
  return password.empty() ? std::string() : " --password=" + Quote(password);
}

}  // namespace

::testing::AssertionResult QpdfClean(const std::string& path, const std::string& password) {
  CommandResult r = RunCommand("qpdf" + QpdfPassword(password) + " --check " + Quote(path));
  // qpdf exits 0 when clean, 3 on warnings, 2 on errors.
  if (r.status != 0 || r.output.find("WARNING") != std::string::npos) {
    return ::testing::AssertionFailure() << "qpdf --check " << path << " (status " << r.status
                                         << "):\n" << r.output;
  }
  return ::testing::AssertionSuccess();
}

::testing::AssertionResult LinearizationClean(const std::string& path, const std::string& password) {
  CommandResult r =
      RunCommand("qpdf" + QpdfPassword(password) + " --check-linearization " + Quote(path));
  if (r.status != 0 || r.output.find("no linearization errors") == std::string::npos ||
      r.output.find("WARNING") != std::string::npos) {
    return ::testing::AssertionFailure() << "qpdf --check-linearization " << path << ":\n"
                                         << r.output;
  }
  return ::testing::AssertionSuccess();
}

std::string ObjectGraph(const std::string& path, const std::string& password) {
  CommandResult r = RunCommand("qpdf" + QpdfPassword(password) +
                               " --json=2 --json-stream-data=inline --decode-level=none " + Quote(path));
  if (r.status != 0) return "qpdf failed: " + r.output;
  const nlohmann::json file = nlohmann::json::parse(r.output, nullptr, false);
  if (file.is_discarded() || !file.contains("qpdf")) return "no JSON from qpdf";
  const nlohmann::json& objects = file["qpdf"][1];
  static const std::regex kReference("^[0-9]+ [0-9]+ R$");
  std::map<std::string, int> places;
  std::vector<std::string> pending;
  std::function<nlohmann::json(const nlohmann::json&)> canonical = [&](const nlohmann::json& v) {
    if (v.is_string()) {
      const std::string text = v.get<std::string>();
      if (!std::regex_match(text, kReference)) return v;
      if (!objects.contains("obj:" + text)) return nlohmann::json();
      auto [it, added] = places.emplace(text, static_cast<int>(places.size()));
      if (added) pending.push_back(text);
      return nlohmann::json("ref " + std::to_string(it->second));
    }
    nlohmann::json out = v;
    if (v.is_array() || v.is_object()) {
      for (auto& item : out) item = canonical(item);
    }
    return out;
  };
  nlohmann::json graph;
  const nlohmann::json& trailer = objects["trailer"]["value"];
  for (const char* key : {"/Root", "/Info", "/Encrypt"}) {
    if (trailer.contains(key)) graph["trailer"][key] = canonical(trailer[key]);
  }
  for (size_t i = 0; i < pending.size(); ++i) {
    graph["objects"].push_back(canonical(objects["obj:" + pending[i]]));
  }
  return graph.dump();
}

::testing::AssertionResult MutoolOpens(const std::string& path) {
  CommandResult r = RunCommand("mutool info " + Quote(path));
  bool complained = r.output.find("error") != std::string::npos ||
                    r.output.find("warning") != std::string::npos;
  if (r.status != 0 || complained) {
    return ::testing::AssertionFailure() << "mutool info " << path << " (status " << r.status
                                         << "):\n" << r.output;
  }
  return ::testing::AssertionSuccess();
}

::testing::AssertionResult GhostscriptRenders(const std::string& path) {
  CommandResult r = RunCommand("gs -q -dNOPAUSE -dBATCH -dSAFER -dPDFSTOPONERROR -sDEVICE=nullpage " +
                               Quote(path));
  bool complained = r.output.find("Error") != std::string::npos ||
                    r.output.find("error") != std::string::npos ||
                    r.output.find("****") != std::string::npos;
  if (r.status != 0 || complained) {
    return ::testing::AssertionFailure() << "gs " << path << " (status " << r.status << "):\n"
                                         << r.output;
  }
  return ::testing::AssertionSuccess();
}

::testing::AssertionResult ReadersAccept(const std::string& path) {
  if (auto r = QpdfClean(path); !r) return r;
  if (auto r = MutoolOpens(path); !r) return r;
  return GhostscriptRenders(path);
}

int PageCount(const std::string& path) {
  CommandResult r = RunCommand("pdfinfo " + Quote(path));
  std::istringstream in(r.output);
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("Pages:", 0) == 0) return std::stoi(line.substr(6));
  }
  return -1;
}

std::vector<std::array<double, 4>> MediaBoxes(const std::string& path) {
  std::vector<std::array<double, 4>> boxes;
  CommandResult r = RunCommand("pdfinfo -box -f 1 -l 100000 " + Quote(path));
  std::istringstream in(r.output);
  std::string line;
  while (std::getline(in, line)) {
    auto at = line.find("MediaBox:");
    if (line.rfind("Page", 0) != 0 || at == std::string::npos) continue;
    std::istringstream values(line.substr(at + 9));
    std::array<double, 4> box{};
    values >> box[0] >> box[1] >> box[2] >> box[3];
    boxes.push_back(box);
  }
  return boxes;
}

std::string QpdfObject(const std::string& path, unsigned number, ObjectPart part) {
  std::string command = "qpdf --show-object=" + std::to_string(number);
  if (part == ObjectPart::kRawData) command += " --raw-stream-data";
  if (part == ObjectPart::kDecodedData) command += " --filtered-stream-data";
  return RunCommand(command + " " + Quote(path)).output;
}

std::string LowerHex(const std::string& bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += kDigits[c >> 4];
    out += kDigits[c & 15];
  }
  return out;
}

nlohmann::json QpdfJsonValue(const std::string& path, unsigned number) {
  // Standard output only: qpdf's warnings would break the JSON.
  const std::string object = std::to_string(number);
  FILE* pipe = popen(("qpdf --json --json-key=qpdf --json-object=" + object + " " + Quote(path) +
                      " 2>/dev/null").c_str(),
                     "r");
  if (!pipe) return nullptr;
  std::string text;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) text.append(buffer, n);
  pclose(pipe);
  nlohmann::json json = nlohmann::json::parse(text, nullptr, false);
  if (json.is_discarded() || !json.contains("qpdf") || json["qpdf"].size() < 2) return nullptr;
  const nlohmann::json& objects = json["qpdf"][1];
  const std::string key = "obj:" + object + " 0 R";
  if (!objects.contains(key) || !objects[key].contains("value")) return nullptr;
  return objects[key]["value"];
}

std::vector<std::string> PageContents(const std::string& path) {
  std::vector<std::string> pages;
  std::istringstream in(RunCommand("qpdf --show-pages " + Quote(path)).output);
  std::string line;
  bool inContent = false;
  while (std::getline(in, line)) {
    if (line.rfind("page ", 0) == 0) {
      pages.emplace_back();
      inContent = false;
    } else if (line.find("content:") != std::string::npos) {
      inContent = true;
    } else if (inContent && !pages.empty()) {
      unsigned number = 0;
      if (std::sscanf(line.c_str(), " %u 0 R", &number) == 1) {
        pages.back() += QpdfObject(path, number, ObjectPart::kDecodedData) + "\n";
      }
    }
  }
  return pages;
}

::testing::AssertionResult SaveLevelsBalance(const std::string& path) {
  const std::vector<std::string> pages = PageContents(path);
  if (pages.empty()) return ::testing::AssertionFailure() << path << ": no pages";
  for (size_t i = 0; i < pages.size(); ++i) {
    std::istringstream tokens(pages[i]);
    std::string token;
    long depth = 0;
    while (tokens >> token) {
      if (token == "q") ++depth;
      if (token == "Q" && --depth < 0) {
        return ::testing::AssertionFailure() << "page " << i + 1 << ": Q without q";
      }
    }
    if (depth != 0) return ::testing::AssertionFailure() << "page " << i + 1 << ": " << depth << " q left open";
  }
  return ::testing::AssertionSuccess();
}

std::string ExtractText(const std::string& path) {
  return RunCommand("pdftotext -layout " + Quote(path) + " -").output;
}

std::string ExtractRawText(const std::string& path) {
  return RunCommand("pdftotext -raw " + Quote(path) + " -").output;
}

std::vector<PdfFontRow> ListFonts(const std::string& path) {
  std::vector<PdfFontRow> rows;
  std::istringstream in(RunCommand("pdffonts " + Quote(path)).output);
  std::string line, header, rule;
  std::getline(in, header);
  std::getline(in, rule);
  // The columns are as wide as the runs of dashes under their titles.
  std::vector<std::pair<size_t, size_t>> columns;
  for (size_t at = rule.find('-'); at != std::string::npos;) {
    const size_t end = rule.find(' ', at);
    columns.push_back({at, (end == std::string::npos ? rule.size() : end) - at});
    at = end == std::string::npos ? end : rule.find('-', end);
  }
  if (columns.size() < 7) return rows;
  while (std::getline(in, line)) {
    const auto field = [&](size_t i) {
      std::string value = columns[i].first < line.size() ? line.substr(columns[i].first, columns[i].second) : "";
      while (!value.empty() && value.back() == ' ') value.pop_back();
      while (!value.empty() && value.front() == ' ') value.erase(0, 1);
      return value;
    };
    PdfFontRow row;
    row.name = field(0);
    row.type = field(1);
    row.encoding = field(2);
    row.embedded = field(3) == "yes";
    row.subset = field(4) == "yes";
    row.unicode = field(5) == "yes";
    const std::string object = field(6);
    row.object = object.empty() ? 0 : static_cast<unsigned>(std::stoul(object));
    rows.push_back(row);
  }
  return rows;
}

namespace {

std::string XmlAttribute(const std::string& element, const std::string& name) {
  const std::string key = " " + name + "=\"";
  const size_t at = element.find(key);
  if (at == std::string::npos) return "";
  const size_t begin = at + key.size();
  return element.substr(begin, element.find('"', begin) - begin);
}

char32_t DecodeXmlChar(const std::string& text) {
  if (text == "&lt;") return U'<';
  if (text == "&gt;") return U'>';
  if (text == "&amp;") return U'&';
  if (text == "&quot;") return U'"';
  if (text == "&apos;") return U'\'';
  if (text.rfind("&#x", 0) == 0) return static_cast<char32_t>(std::stoul(text.substr(3), nullptr, 16));
  const auto* b = reinterpret_cast<const unsigned char*>(text.data());
  if (text.empty()) return 0;
  if (b[0] < 0x80) return b[0];
  const int extra = b[0] >= 0xF0 ? 3 : b[0] >= 0xE0 ? 2 : 1;
  char32_t c = b[0] & (0x3F >> extra);
  for (int i = 1; i <= extra && i < static_cast<int>(text.size()); ++i) c = (c << 6) | (b[i] & 0x3F);
  return c;
}

}  // namespace

std::vector<PlacedChar> PlacedChars(const std::string& path, int page) {
  std::vector<PlacedChar> chars;
  const std::string xml =
      RunCommand("mutool draw -q -F stext -o - " + Quote(path) + " " + std::to_string(page) + " 2>/dev/null")
          .output;
  double height = 0;
  for (size_t at = xml.find('<'); at != std::string::npos; at = xml.find('<', at + 1)) {
    const std::string element = xml.substr(at, xml.find('>', at) - at);
    if (element.rfind("<page", 0) == 0) height = std::stod(XmlAttribute(element, "height"));
    if (element.rfind("<char", 0) != 0) continue;
    PlacedChar c;
    c.x = std::stod(XmlAttribute(element, "x"));
    c.y = height - std::stod(XmlAttribute(element, "y"));
    c.c = DecodeXmlChar(XmlAttribute(element, "c"));
    chars.push_back(c);
  }
  return chars;
}

std::vector<unsigned> DanglingReferences(const std::string& path) {
  const std::string json = RunCommand("qpdf --json=2 --json-key=qpdf " + Quote(path)).output;
  std::set<unsigned> objects, referred;
  for (size_t at = json.find('"'); at != std::string::npos; at = json.find('"', at + 1)) {
    const size_t end = json.find('"', at + 1);
    if (end == std::string::npos) break;
    const std::string text = json.substr(at + 1, end - at - 1);
    unsigned number = 0, generation = 0;
    char tail = 0;
    if (std::sscanf(text.c_str(), "obj:%u %u R%c", &number, &generation, &tail) == 2) {
      objects.insert(number);
    } else if (std::sscanf(text.c_str(), "%u %u R%c", &number, &generation, &tail) == 2) {
      referred.insert(number);
    }
    at = end;
  }
  std::vector<unsigned> dangling;
  for (unsigned n : referred)
    if (!objects.count(n)) dangling.push_back(n);
  return dangling;
}

Raster RenderPage(const std::string& pdf, int page, const std::string& prefix, Renderer renderer,
                  int dpi) {
  Raster r;
  const std::string number = std::to_string(page);
  const std::string out = prefix + ".ppm";
  std::string command;
  if (renderer == Renderer::kPoppler) {
    command = "pdftoppm -r " + std::to_string(dpi) + " -f " + number + " -l " + number +
              " -singlefile " + Quote(pdf) + " " + Quote(prefix);
  } else if (renderer == Renderer::kMuPdf) {
    command = "mutool draw -q -r " + std::to_string(dpi) + " -c rgb -o " + Quote(out) + " " +
              Quote(pdf) + " " + number;
  } else {
    command = "gs -q -dNOPAUSE -dBATCH -dSAFER -sDEVICE=ppmraw -r" + std::to_string(dpi) +
              " -dFirstPage=" + number + " -dLastPage=" + number + " -sOutputFile=" + Quote(out) + " " +
              Quote(pdf);
  }
  if (RunCommand(command).status != 0) return r;
  std::string bytes = ReadFileBytes(out);
  // The header's comment lines (Ghostscript writes one) go first.
  for (size_t at = bytes.find("\n#"); at != std::string::npos && at < 64; at = bytes.find("\n#")) {
    bytes.erase(at + 1, bytes.find('\n', at + 1) - at);
  }
  int maxval = 0, consumed = 0;
  if (std::sscanf(bytes.c_str(), "P6 %d %d %d%n", &r.width, &r.height, &maxval, &consumed) != 3) {
    return r;
  }
  r.pixels = bytes.substr(static_cast<size_t>(consumed) + 1);
  return r;
}

std::array<int, 4> InkBox(const Raster& r, int x0, int y0, int x1, int y1) {
  std::array<int, 4> box{0, 0, 0, 0};
  bool any = false;
  for (int y = std::max(0, y0); y < std::min(r.height, y1); ++y) {
    for (int x = std::max(0, x0); x < std::min(r.width, x1); ++x) {
      const unsigned char* p = r.At(x, y);
      if (p[0] + p[1] + p[2] >= 3 * 128) continue;
      if (!any) box = {x, y, x + 1, y + 1};
      any = true;
      box = {std::min(box[0], x), std::min(box[1], y), std::max(box[2], x + 1), std::max(box[3], y + 1)};
    }
  }
  return box;
}

std::vector<std::string> RenderAllPages(const std::string& pdf, const std::string& prefix, int dpi,
                                        const std::string& password) {
  std::vector<std::string> pages;
  const std::string options =
      " -r " + std::to_string(dpi) + (password.empty() ? "" : " -upw " + Quote(password));
  if (RunCommand("pdftoppm" + options + " " + Quote(pdf) + " " + Quote(prefix)).status != 0) {
    return pages;
  }
  // pdftoppm pads the page numbers to the width of the last one.
  const std::filesystem::path base(prefix);
  std::vector<std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator(base.parent_path())) {
    const std::string name = entry.path().filename().string();
    const std::string stem = base.filename().string() + "-";
    if (name.rfind(stem, 0) == 0 && entry.path().extension() == ".ppm") files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  for (const std::string& file : files) pages.push_back(ReadFileBytes(file));
  return pages;
}

void ExpectPixel(const Raster& r, int x, int y, int red, int green, int blue, int tolerance) {
  ASSERT_GT(r.width, x);
  ASSERT_GT(r.height, y);
  const unsigned char* p = r.At(x, y);
  EXPECT_NEAR(p[0], red, tolerance) << "at " << x << "," << y;
  EXPECT_NEAR(p[1], green, tolerance) << "at " << x << "," << y;
  EXPECT_NEAR(p[2], blue, tolerance) << "at " << x << "," << y;
}

}  // namespace ztp_test
