#include "pdfwriter/pdf_utils.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "pdfwriter/md5.h"
#include "common/object_delegate.h"
#include "pdfwriter/pdf_stream.h"
#include "windows.h"

namespace {

u32 Hash(const std::vector<u8>& v) { return HashBytes(v.data(), static_cast<u32>(v.size())); }

TEST(HashBytes, KnownValues) {
  EXPECT_EQ(Hash({}), 0u);
  EXPECT_EQ(HashBytes(nullptr, 4), 0u);
  EXPECT_EQ(Hash({0xFF}), 4294967295u);  // the byte counts as -1
  EXPECT_EQ(Hash({0x01, 0x02}), 133u);
  EXPECT_EQ(Hash({0x80}), static_cast<u32>(-128));
  EXPECT_EQ(Hash({0x7F}), 127u);
  EXPECT_EQ(Hash({'a', 'b', 'c'}), (97u * 131u + 98u) * 131u + 99u);
  // Wraps modulo 2^32 over long input.
  std::vector<u8> long_input(64, 0xFF);
  u32 h = 0;
  for (size_t i = 0; i < long_input.size(); ++i) h = h * 131u + 0xFFFFFFFFu;
  EXPECT_EQ(Hash(long_input), h);
}

TEST(HashFloats, TruncateTowardZero) {
  const float a[4] = {1.9f, -1.9f, 0.0f, 0.0f};
  const float b[4] = {1.0f, -1.0f, 0.0f, 0.0f};
  EXPECT_EQ(HashFloat4(a), HashFloat4(b));
  EXPECT_EQ(HashFloat4(b), static_cast<u32>((1u * 13131u - 1u) * 13131u * 13131u));
  const float c[4] = {0.0f, 0.0f, 0.0f, 2.0f};
  EXPECT_EQ(HashFloat4(c), 2u);

  const float m[6] = {1.0f, 0.0f, 0.0f, 1.0f, 100.5f, -200.7f};
  u32 expected = 0;
  for (i64 v : {1, 0, 0, 1, 100, -200}) expected = expected * 13131u + static_cast<u32>(v);
  EXPECT_EQ(HashFloat6(m), expected);
  // Order matters.
  const float swapped[6] = {0.0f, 1.0f, 0.0f, 1.0f, 100.0f, -200.0f};
  EXPECT_NE(HashFloat6(swapped), HashFloat6(m));
  // Values beyond 32 bits enter by their low 32 bits; NaN and huge values
  // give a key rather than undefined behaviour.
  const float big[4] = {0.0f, 0.0f, 0.0f, 4294967296.0f + 8192.0f};
  EXPECT_EQ(HashFloat4(big), 8192u);
  const float odd[6] = {std::nanf(""), HUGE_VALF, -HUGE_VALF, 1e30f, -1e30f, 0.0f};
  (void)HashFloat6(odd);
}

TEST(FormatHex16, UpperCaseFourDigits) {
  const std::pair<u16, const char*> cases[] = {
      {0x00AF, "00AF"}, {0x0000, "0000"}, {0xFFFF, "FFFF"}, {0x1234, "1234"}, {0xBEEF, "BEEF"}};
  for (const auto& [value, text] : cases) {
    char out[5] = {0, 0, 0, 0, '#'};
    FormatHex16(value, out);
    EXPECT_EQ(std::string(out, 4), text);
    EXPECT_EQ(out[4], '#');  // no terminator written
  }
}

TEST(ComputeStreamKey, DigestOfContentAndExtra) {
  EXPECT_EQ(ComputeStreamKey(nullptr, nullptr, 0), 0u);
  CVL_MemoryStream* empty = CreateMemoryStream(true);
  const u8 frame[4] = {1, 0, 0, 0};
  EXPECT_EQ(ComputeStreamKey(empty, frame, 4), 0u);
  ReleaseStream(empty);

  // Content longer than one 4096-byte read, in a block stream.
  std::vector<u8> data(10000);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<u8>(i * 31 + 1);
  CVL_MemoryStream* stream = CreateMemoryStream(false);
  ASSERT_EQ(stream->Write(data.data(), 0, static_cast<u32>(data.size())), data.size());

  u8 digest[16];
  ASSERT_EQ(Md5Digest(data.data(), static_cast<u32>(data.size()), digest), 1u);
  EXPECT_EQ(ComputeStreamKey(stream, nullptr, 0), HashBytes(digest, 16));
  EXPECT_EQ(ComputeStreamKey(stream, frame, 0), HashBytes(digest, 16));  // no length, no extra

  std::vector<u8> withFrame = data;
  withFrame.insert(withFrame.end(), frame, frame + 4);
  ASSERT_EQ(Md5Digest(withFrame.data(), static_cast<u32>(withFrame.size()), digest), 1u);
  EXPECT_EQ(ComputeStreamKey(stream, frame, 4), HashBytes(digest, 16));
  ReleaseStream(stream);
}

PdfDateTime Date(u16 y, u8 mo, u8 d, u8 h, u8 mi, u8 s, i8 zh, u8 zm, u8 west = 0) {
  PdfDateTime t{};
  t.year = y;
  t.month = mo;
  t.day = d;
  t.hour = h;
  t.minute = mi;
  t.second = s;
  t.zoneHours = zh;
  t.zoneMinutes = zm;
  t.zoneWest = west;
  return t;
}

std::string Format(const PdfDateTime& t) {
  char out[24];
  out[23] = '#';
  FormatPdfDate(t, out);
  EXPECT_EQ(out[23], '#');  // exactly 23 bytes
  return std::string(out, 23);
}

TEST(PdfDate, FormatsTheDateString) {
  EXPECT_EQ(Format(Date(2024, 3, 5, 7, 8, 9, -3, 30)), "D:20240305070809-03'30'");
  EXPECT_EQ(Format(Date(2024, 3, 5, 7, 8, 9, 0, 0)), "D:20240305070809+00'00'");
  EXPECT_EQ(Format(Date(1999, 12, 31, 23, 59, 59, 8, 0)), "D:19991231235959+08'00'");
  EXPECT_EQ(Format(Date(2005, 1, 2, 0, 0, 0, 5, 45)), "D:20050102000000+05'45'");
  EXPECT_EQ(Format(Date(2001, 6, 7, 12, 0, 0, 0, 30, 1)), "D:20010607120000-00'30'");
  EXPECT_EQ(Format(Date(2001, 6, 7, 12, 0, 0, -12, 0, 1)), "D:20010607120000-12'00'");
  // Out-of-range fields never change the length.
  EXPECT_EQ(Format(Date(65535, 255, 255, 255, 255, 255, -128, 255)).size(), 23u);
}

TEST(PdfDate, ZoneFromBias) {
  struct Case {
    i32 bias;
    i8 hours;
    u8 minutes;
    const char* text;
  };
  const Case cases[] = {
      {-480, 8, 0, "+08'00'"},  {210, -3, 30, "-03'30'"}, {0, 0, 0, "+00'00'"},
      {30, 0, 30, "-00'30'"},   {59, 0, 59, "-00'59'"},   {-30, 0, 30, "+00'30'"},
      {-345, 5, 45, "+05'45'"}, {300, -5, 0, "-05'00'"},  {-840, 14, 0, "+14'00'"},
      {720, -12, 0, "-12'00'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bias);
    PdfDateTime t = Date(2024, 1, 1, 0, 0, 0, 0, 0);
    SetPdfDateZone(&t, c.bias);
    EXPECT_EQ(t.zoneHours, c.hours);
    EXPECT_EQ(t.zoneMinutes, c.minutes);
    EXPECT_EQ(Format(t).substr(16), c.text);
  }
  // Absurd biases stay within the fields.
  PdfDateTime t{};
  SetPdfDateZone(&t, INT32_MIN);
  EXPECT_EQ(Format(t).size(), 23u);
  SetPdfDateZone(&t, INT32_MAX);
  EXPECT_LT(t.zoneHours, 0);
}

// Runs with TZ set to the given rule and puts the old one back.
class TimeZoneTest : public testing::Test {
 protected:
  void SetUp() override {
    if (const char* tz = std::getenv("TZ")) saved_ = tz;
  }
  void TearDown() override {
    if (saved_) setenv("TZ", saved_->c_str(), 1);
    else unsetenv("TZ");
    tzset();
  }
  static void UseZone(const char* rule) {
    setenv("TZ", rule, 1);
    tzset();
  }
  std::optional<std::string> saved_;
};

TEST_F(TimeZoneTest, LocalTimeWithZone) {
  const struct {
    const char* rule;
    const char* zone;
    bool daylight;
  } cases[] = {
      {"CST-8", "+08'00'", false},
      {"NST3:30", "-03'30'", false},
      {"XYZ0:30", "-00'30'", false},  // half an hour behind UTC keeps its sign
      {"UTC0", "+00'00'", false},
      // Daylight-saving time in force all year: still the standard offset.
      {"EST5EDT,J1/0,J365/25", "-05'00'", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rule);
    UseZone(c.rule);
    TIME_ZONE_INFORMATION info{};
    EXPECT_EQ(GetTimeZoneInformation(&info) == TIME_ZONE_ID_DAYLIGHT, c.daylight);

    const time_t before = std::time(nullptr);
    PdfDateTime t{};
    GetLocalTimeWithZone(&t);
    // time() reads a coarse clock that may lag the precise one by a tick,
    // so the second after the last reading counts too.
    const time_t after = std::time(nullptr) + 1;
    // The fields are the local time of a second between the readings.
    bool matches = false;
    for (time_t when = before; when <= after; ++when) {
      struct tm local;
      localtime_r(&when, &local);
      matches |= t.year == local.tm_year + 1900 && t.month == local.tm_mon + 1 &&
                 t.day == local.tm_mday && t.hour == local.tm_hour && t.minute == local.tm_min &&
                 t.second == local.tm_sec;
    }
    EXPECT_TRUE(matches);
    const std::string text = Format(t);
    EXPECT_EQ(text.substr(16), c.zone);
  }
  GetLocalTimeWithZone(nullptr);
}

// A delegate that counts its releases.
class CountingDelegate final : public IVL_ObjectDelegate {
 public:
  explicit CountingDelegate(int* releases) : releases_(releases), key_(NextDelegateKey()) {}
  void Release() override { ++*releases_; }
  u32 GetKey() override { return key_; }

 private:
  int* releases_;
  u32 key_;
};

TEST(DelegateHandle, ReleaseAndKey) {
  int releases = 0;
  CountingDelegate delegate(&releases);
  CVL_ObjectHandle handle;
  EXPECT_EQ(GetDelegateHandleKey(handle), kEmptyHandleKey);
  EXPECT_NE(GetDelegateHandleKey(handle), 0u);
  ReleaseDelegateHandle(handle);
  EXPECT_EQ(releases, 0);

  handle.delegate = &delegate;
  EXPECT_EQ(GetDelegateHandleKey(handle), delegate.GetKey());
  EXPECT_NE(delegate.GetKey(), kEmptyHandleKey);
  ReleaseDelegateHandle(handle);
  EXPECT_EQ(releases, 1);
  EXPECT_EQ(handle.delegate, nullptr);
  ReleaseDelegateHandle(handle);  // empty now: nothing more
  EXPECT_EQ(releases, 1);
}

TEST(DelegateHandle, KeysAreUniqueAcrossThreads) {
  constexpr int kThreads = 4;
  constexpr int kPerThread = 20000;
  std::vector<std::vector<u32>> keys(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&keys, i] {
      for (int n = 0; n < kPerThread; ++n) keys[i].push_back(NextDelegateKey());
    });
  }
  for (auto& t : threads) t.join();
  std::set<u32> all;
  for (const auto& list : keys) {
    for (u32 k : list) {
      EXPECT_NE(k, 0u);
      EXPECT_NE(k, kEmptyHandleKey);
      all.insert(k);
    }
  }
  EXPECT_EQ(all.size(), static_cast<size_t>(kThreads * kPerThread));
}

}  // namespace
