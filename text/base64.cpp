#include "text/base64.h"

namespace {

// The module's one alphabet.
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

}  // namespace

void EncodeBase64(std::string* out, const u8* bytes, u32 length) {
  if (!out) return;
  out->clear();
  if (!bytes) return;
  out->reserve((static_cast<size_t>(length) + 2) / 3 * 4);
  u32 i = 0;
  for (; i + 3 <= length; i += 3) {
    const u32 v = (u32{bytes[i]} << 16) | (u32{bytes[i + 1]} << 8) | bytes[i + 2];
    out->push_back(kAlphabet[(v >> 18) & 63]);
    out->push_back(kAlphabet[(v >> 12) & 63]);
    out->push_back(kAlphabet[(v >> 6) & 63]);
    out->push_back(kAlphabet[v & 63]);
  }
  if (i < length) {
    const bool two = i + 1 < length;
    const u32 v = (u32{bytes[i]} << 16) | (two ? u32{bytes[i + 1]} << 8 : 0);
    out->push_back(kAlphabet[(v >> 18) & 63]);
    out->push_back(kAlphabet[(v >> 12) & 63]);
    out->push_back(two ? kAlphabet[(v >> 6) & 63] : '=');
    out->push_back('=');
  }
}

