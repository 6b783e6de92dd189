#include "pdfdraw/decoration_settings.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <numbers>

#include "common/utf16.h"
#include "text/text_conv.h"

namespace {

constexpr char32_t kReplacement = 0xFFFD;

// The characters XML 1.0 documents may hold.
bool IsXmlChar(char32_t c) {
  return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) ||
         (c >= 0xE000 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0x10FFFF);
}

void AppendXmlChar(std::string& out, char32_t c) {
  switch (c) {
    case '&': out += "&amp;"; return;
    case '<': out += "&lt;"; return;
    case '>': out += "&gt;"; return;
    case '"': out += "&quot;"; return;
    // Readers turn these into spaces in attributes and a carriage return
    // into a line feed anywhere; references keep them as they are.
    case 0x9: out += "&#9;"; return;
    case 0xA: out += "&#10;"; return;
    case 0xD: out += "&#13;"; return;
    default: break;
  }
  if (!IsXmlChar(c)) c = kReplacement;
  char bytes[4];
  char* end = bytes;
  EncodeUtf8Char(static_cast<u32>(c), end);
  out.append(bytes, static_cast<size_t>(end - bytes));
}

// UTF-16 text as escaped UTF-8; an unpaired surrogate becomes U+FFFD.
void AppendXmlText(std::string& out, std::u16string_view text) {
  for (size_t i = 0; i < text.size();) {
    const u32 c = NextCodePoint(text.data(), text.size(), &i);
    AppendXmlChar(out, IsSurrogate(c) ? kReplacement : c);
  }
}

// A byte string taken as UTF-8 (each ill-formed sequence becomes U+FFFD),
// escaped.
void AppendXmlBytes(std::string& out, const std::string& bytes) {
  std::u16string text;
  if (Utf8ToUtf16Replacing(text, bytes)) AppendXmlText(out, text);
}

}  // namespace

void AppendSettingsNumber(std::string& out, double value) {
  if (!std::isfinite(value)) {
    out += '0';
    return;
  }
  // The decimal exponent of the value rounded to six significant digits,
  // from its scientific form d.ddddde±x, which the large values use too.
  char scientific[32];
  const auto sci = std::to_chars(scientific, scientific + sizeof scientific, value,
                                 std::chars_format::scientific, 5);
  const char* e = std::find(scientific, sci.ptr, 'e');
  int exponent = 0;
  std::from_chars(e + (e[1] == '+' ? 2 : 1), sci.ptr, exponent);

  std::string digits;
  if (exponent >= 6) {
    // The six digits, then zeros up to the units.
    const char* p = scientific;
    if (*p == '-') digits += *p++;
    for (; p != e; ++p) {
      if (*p != '.') digits += *p;
    }
    digits.append(static_cast<size_t>(exponent - 5), '0');
  } else {
    const int decimals = std::min(5 - exponent, 9);
    char fixed[48];
    const auto fix = std::to_chars(fixed, fixed + sizeof fixed, value, std::chars_format::fixed,
                                   decimals);
    digits.assign(fixed, fix.ptr);
    if (digits.find('.') != std::string::npos) {
      while (digits.back() == '0') digits.pop_back();
      if (digits.back() == '.') digits.pop_back();
    }
    if (digits == "-0") digits = "0";
  }
  out += digits;
}

f32 PlacementRotationDegrees(const CVL_Matrix& placement) {
  const double a = placement.a;
  const double b = placement.b;
  if (!std::isfinite(a) || !std::isfinite(b)) return 0;
  if (a == 0) return b > 0 ? 90.0f : b < 0 ? -90.0f : 0.0f;
  double degrees = std::atan(b / a) * 180.0 / std::numbers::pi;
  if (a < 0) degrees += 180.0;
  return static_cast<f32>(degrees);
}

std::string BuildHeaderFooterSettingsXml(const HeaderFooterSettingsRecord& record) {
  std::string xml;
  xml.reserve(640 + record.fontName.size());
  xml += "<?xml version=\"1.0\" encoding=\"UTF-8\" ?><HeaderFooterSettings version = \"8.0\">";
  xml += "<Font name=\"";
  AppendXmlBytes(xml, record.fontName);
  xml += "\" type=\"Type0\" size=\"";
  AppendSettingsNumber(xml, record.fontSize);
  xml += "\"/><Color r=\"";
  AppendSettingsNumber(xml, record.red / 255.0);
  xml += "\" g=\"";
  AppendSettingsNumber(xml, record.green / 255.0);
  xml += "\" b=\"";
  AppendSettingsNumber(xml, record.blue / 255.0);
  xml +=
      "\"/><Margin top=\"36\" left=\"72\" right=\"72\" bottom=\"36\"/>"
      "<Appearance shrink=\"0\" fixedprint=\"0\"/>"
      "<PageRange end=\"-1\" start=\"-1\" even=\"1\" odd=\"1\" />"
      "<Page offset=\"0\"><PageIndex format=\"1\"/></Page>"
      "<Date><Month format=\"1\" />/<Day format=\"1\" /><Year format=\"0\" /></Date>"
      "<Header><Left></Left><Center></Center><Right></Right></Header>"
      "<Footer><Left></Left><Center></Center><Right></Right></Footer>"
      "</HeaderFooterSettings>";
  return xml;
}

std::string BuildWatermarkSettingsXml(const WatermarkSettingsRecord& record) {
  std::string xml;
  xml.reserve(560 + record.text.size() * 3);
  xml += "<?xml version=\"1.0\" encoding=\"UTF-8\" ?><WatermarkSettings version = \"8.0\">";
  if (record.sourceKind == kWatermarkSourceText) {
    xml += "<Font name=\"SimSun\" type=\"TrueType\" size=\"12\"/>";
    AppendXmlText(xml, record.text);
  } else if (record.sourceKind == kWatermarkSourceCurrentImage) {
    xml += "<SourceFile name=\"CurrentImage\" type=\"\"/>";
  }
  xml += "<Scale value=\"1\"/><Rotation value=\"";
  AppendSettingsNumber(xml, record.rotation);
  xml +=
      "\"/><Opacity value=\"1\"/><Location ontop=\"1\"/><Color r=\"0\" g=\"0\" b=\"0\"/>"
      "<Alignment unit=\"3\" horizvalue=\"0\" vertvalue=\"0\" horizalign=\"1\" vertalign=\"1\"/>"
      "<Appearance onscreen=\"1\" onprint=\"1\" fixedprint=\"1\"/>"
      "<PageRange end=\"-1\" start=\"-1\" even=\"1\" odd=\"1\" /></WatermarkSettings>";
  return xml;
}
