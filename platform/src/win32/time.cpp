#include <sys/time.h>

#include <ctime>

#include "windows.h"

namespace {

void FillSystemTime(const struct tm& t, long milliseconds, LPSYSTEMTIME out) {
  out->wYear = static_cast<WORD>(t.tm_year + 1900);
  out->wMonth = static_cast<WORD>(t.tm_mon + 1);
  out->wDayOfWeek = static_cast<WORD>(t.tm_wday);
  out->wDay = static_cast<WORD>(t.tm_mday);
  out->wHour = static_cast<WORD>(t.tm_hour);
  out->wMinute = static_cast<WORD>(t.tm_min);
  out->wSecond = static_cast<WORD>(t.tm_sec);
  out->wMilliseconds = static_cast<WORD>(milliseconds);
}

}  // namespace

void GetLocalTime(LPSYSTEMTIME time) {
  if (!time) return;
  struct timeval tv;
  gettimeofday(&tv, nullptr);
  struct tm t;
  localtime_r(&tv.tv_sec, &t);
  FillSystemTime(t, tv.tv_usec / 1000, time);
}

void GetSystemTime(LPSYSTEMTIME time) {
  if (!time) return;
  struct timeval tv;
  gettimeofday(&tv, nullptr);
  struct tm t;
  gmtime_r(&tv.tv_sec, &t);
  FillSystemTime(t, tv.tv_usec / 1000, time);
}

// Bias is UTC minus local standard time, in minutes; DaylightBias is the
// further change while daylight-saving time is in force.
DWORD GetTimeZoneInformation(LPTIME_ZONE_INFORMATION info) {
  if (!info) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return TIME_ZONE_ID_INVALID;
  }
  *info = TIME_ZONE_INFORMATION{};
  tzset();
  const LONG standardBias = static_cast<LONG>(timezone / 60);
  info->Bias = standardBias;
  time_t now = ::time(nullptr);
  struct tm t;
  localtime_r(&now, &t);
  if (t.tm_isdst > 0) {
    info->DaylightBias = static_cast<LONG>(-(t.tm_gmtoff / 60)) - standardBias;
    return TIME_ZONE_ID_DAYLIGHT;
  }
  info->DaylightBias = daylight ? -60 : 0;
  return daylight ? TIME_ZONE_ID_STANDARD : TIME_ZONE_ID_UNKNOWN;
}

DWORD GetTickCount() { return static_cast<DWORD>(GetTickCount64()); }

ULONGLONG GetTickCount64() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<ULONGLONG>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}
