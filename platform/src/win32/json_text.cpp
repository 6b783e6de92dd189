#include "win32/json_text.h"

#include <cstdio>

#include "ztp_platform_paths.h"

namespace ztp_platform {

std::string JsonString(const std::u16string& text) {
  const std::string utf8 = WideToUtf8(text.data(), text.size());
  std::string out = "\"";
  for (unsigned char c : utf8) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

}  // namespace ztp_platform
