#include "pdfwriter/pdf_utils.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>

#include "pdfwriter/md5.h"
#include "pdfwriter/pdf_objects.h"
#include "pdfwriter/pdf_stream.h"
#include "windows.h"

namespace {

constexpr u32 kKeyBase = 13131;


u32 HashFloats(const float* x, int count) {
  u32 h = 0;
  for (int i = 0; i < count; ++i) h = h * kKeyBase + TruncatedLow32(x[i]);
  return h;
}

void TwoDigits(char* out, unsigned value) {
  value %= 100;
  out[0] = static_cast<char>('0' + value / 10);
  out[1] = static_cast<char>('0' + value % 10);
}

}  // namespace

u32 HashBytes(const u8* data, u32 length) {
  u32 h = 0;
  if (!data) return 0;
  for (u32 i = 0; i < length; ++i) {
    h = h * 131u + static_cast<u32>(static_cast<i32>(static_cast<i8>(data[i])));
  }
  return h;
}

u32 TruncatedLow32(float value) {
  if (std::isnan(value)) return 0;
  if (value >= 9.2233720368547758e18f) return static_cast<u32>(INT64_MAX);
  if (value <= -9.2233720368547758e18f) return static_cast<u32>(static_cast<u64>(INT64_MIN));
  return static_cast<u32>(static_cast<u64>(static_cast<i64>(value)));
}

u32 HashFloat6(const float x[6]) { return x ? HashFloats(x, 6) : 0; }

u32 HashFloat4(const float x[4]) { return x ? HashFloats(x, 4) : 0; }

u32 ComputeStreamKey(IVL_Stream* stream, const u8* extra, u32 extraLength) {
  if (!stream) return 0;
  const u64 size = stream->GetSize();
  if (size == 0) return 0;
  Md5Context* context = Md5Create();
  if (!context) return 0;
  std::array<u8, 4096> chunk;
  u64 position = 0;
  while (position < size) {
    const u32 want = static_cast<u32>(std::min<u64>(size - position, chunk.size()));
    const u32 got = std::min(stream->Read(chunk.data(), position, want), want);
    if (got == 0) break;
    Md5Update(context, chunk.data(), got);
    position += got;
  }
  if (extra && extraLength) Md5Update(context, extra, extraLength);
  u8 digest[16];
  Md5Final(context, digest);
  return HashBytes(digest, sizeof digest);
}

void FormatHex16(u16 value, char out[4]) {
  static const char kDigits[] = "0123456789ABCDEF";
  if (!out) return;
  out[0] = kDigits[(value >> 12) & 15];
  out[1] = kDigits[(value >> 8) & 15];
  out[2] = kDigits[(value >> 4) & 15];
  out[3] = kDigits[value & 15];
}

void SetPdfDateZone(PdfDateTime* out, i32 biasMinutes) {
  if (!out) return;
  // Keep the hours within the field (and two digits); real biases are far
  // inside this.
  constexpr i64 kLimit = 99 * 60 + 59;
  const i64 bias = std::clamp<i64>(biasMinutes, -kLimit, kLimit);
  out->zoneHours = static_cast<i8>(-bias / 60);
  out->zoneMinutes = static_cast<u8>((bias < 0 ? -bias : bias) % 60);
  out->zoneWest = bias > 0 ? 1 : 0;
}

void GetLocalTimeWithZone(PdfDateTime* out) {
  if (!out) return;
  SYSTEMTIME now{};
  GetLocalTime(&now);
  out->year = now.wYear;
  out->month = static_cast<u8>(now.wMonth);
  out->day = static_cast<u8>(now.wDay);
  out->hour = static_cast<u8>(now.wHour);
  out->minute = static_cast<u8>(now.wMinute);
  out->second = static_cast<u8>(now.wSecond);
  TIME_ZONE_INFORMATION zone{};
  const LONG bias = GetTimeZoneInformation(&zone) == TIME_ZONE_ID_INVALID ? 0 : zone.Bias;
  SetPdfDateZone(out, bias);
}

void FormatPdfDate(const PdfDateTime& date, char out[23]) {
  if (!out) return;
  out[0] = 'D';
  out[1] = ':';
  TwoDigits(out + 2, date.year / 100u);
  TwoDigits(out + 4, date.year % 100u);
  TwoDigits(out + 6, date.month);
  TwoDigits(out + 8, date.day);
  TwoDigits(out + 10, date.hour);
  TwoDigits(out + 12, date.minute);
  TwoDigits(out + 14, date.second);
  const bool west = date.zoneHours < 0 || date.zoneWest;
  out[16] = west ? '-' : '+';
  const int hours = date.zoneHours < 0 ? -static_cast<int>(date.zoneHours) : date.zoneHours;
  TwoDigits(out + 17, static_cast<unsigned>(hours));
  out[19] = '\'';
  TwoDigits(out + 20, date.zoneMinutes);
  out[22] = '\'';
}

void NewPdfDateString(CVL_PDFStringEx_Data** out, const PdfDateTime* date) {
  if (!out) return;
  *out = nullptr;
  if (!date) return;
  char text[kPdfDateLength];
  FormatPdfDate(*date, text);
  AssignPdfString(out, kPdfString, StringRef(text, kPdfDateLength), false);
}
