// The progress window of a direct job, made by host integration and fed by
// the job: its texts, its place, when it shows, its button, its end.
#include "driver/progress_thread.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "driver/host_services.h"
#include "driver/job_drawing_state.h"
#include "ztp_platform_settings.h"
#include "ztp_platform_windows.h"

namespace {

constexpr UINT kButtonClick = 0x00F5;  // BM_CLICK

template <class Condition>
bool Eventually(Condition condition) {
  for (int i = 0; i < 1000; ++i) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return condition();
}

std::u16string Text(HWND window, int control) {
  char16_t text[MAX_PATH];
  GetDlgItemTextW(window, control, text, MAX_PATH);
  return text;
}

class ProgressWindow : public ::testing::Test {
 protected:
  void SetUp() override { SetJobHostServices(nullptr); }  // the driver's own: host integration's window
  void TearDown() override {
    ztp_platform::SetAnsiCodePage(1252);
    ztp_platform::SetWorkArea(RECT{0, 0, 1920, 1040});
    ztp_platform::SetUserObjectQuota(10000);
  }
};

TEST_F(ProgressWindow, TextsAndPlaceForEitherCodePage) {
  struct Case {
    UINT codePage;
    std::u16string status, button, page5;
  };
  const Case cases[] = {
      {1252, u"Exporting page 1 to QOR PDF...", u"loading", u"Exporting page 5 to QOR PDF..."},
      {936, u"正在导出第 1 页为QOR PDF...", u"后台等待", u"正在导出第 5 页为QOR PDF..."},
  };
  ztp_platform::SetWorkArea(RECT{0, 0, 1280, 1000});
  for (const Case& c : cases) {
    ASSERT_TRUE(ztp_platform::SetAnsiCodePage(c.codePage));
    JobDrawingState job;
    ASSERT_TRUE(StartProgressWindow(&job));
    const HWND window = job.GetProgressWindow();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(Text(window, kProgressStatusControl), c.status);
    EXPECT_EQ(Text(window, kProgressHideButton), c.button);
    ShowProgressPage(&job, 5);
    EXPECT_EQ(Text(window, kProgressStatusControl), c.page5);
    RECT rect{};
    ASSERT_TRUE(GetWindowRect(window, &rect));
    EXPECT_EQ(rect.right, 1280);
    EXPECT_EQ(rect.bottom, 1000);
    EXPECT_GT(rect.right - rect.left, 188);  // the template's size in pixels
    EXPECT_EQ(GetWindowLongW(window, GWL_EXSTYLE) & WS_EX_TOPMOST, WS_EX_TOPMOST);
    EXPECT_FALSE(IsWindowVisible(window));  // until its timer
    EXPECT_NE(GetWindowThreadProcessId(window, nullptr), GetCurrentThreadId());
    EXPECT_TRUE(StopProgressWindow(&job));
    EXPECT_FALSE(IsWindow(window));  // WM_QUIT destroyed it
  }
}

TEST_F(ProgressWindow, ShownOnceByItsTimerAndHiddenByItsButton) {
  JobDrawingState job;
  ASSERT_TRUE(StartProgressWindow(&job));
  const HWND window = job.GetProgressWindow();
  ztp_platform::FireTimersNow();
  ASSERT_TRUE(Eventually([&] { return IsWindowVisible(window) != FALSE; }));
  ASSERT_TRUE(PostMessageW(GetDlgItem(window, kProgressHideButton), kButtonClick, 0, 0));
  ASSERT_TRUE(Eventually([&] { return IsWindowVisible(window) == FALSE; }));
  // Its timer is gone: it stays hidden for the rest of the job, and its
  // status line still follows the pages.
  ztp_platform::FireTimersNow();
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(IsWindowVisible(window));
  ShowProgressPage(&job, 7);
  EXPECT_EQ(Text(window, kProgressStatusControl), u"Exporting page 7 to QOR PDF...");
  EXPECT_TRUE(StopProgressWindow(&job));
  EXPECT_FALSE(IsWindow(window));
}

TEST_F(ProgressWindow, AJobThatEndsBeforeTheTimerNeverShowsIt) {
  JobDrawingState job;
  ASSERT_TRUE(StartProgressWindow(&job));
  const HWND window = job.GetProgressWindow();
  // The job no longer holds the window when the tick comes.
  job.SetProgressWindow(nullptr);
  ztp_platform::FireTimersNow();
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(IsWindowVisible(window));
  EXPECT_TRUE(StopProgressWindow(&job));
}

TEST_F(ProgressWindow, AJobGoesOnWithoutAWindowWhenNoneCanBeMade) {
  ztp_platform::SetUserObjectQuota(0);
  JobDrawingState job;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(StartProgressWindow(&job));  // its thread ran; it made no window
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  EXPECT_EQ(job.GetProgressWindow(), nullptr);
  ShowProgressPage(&job, 2);
  EXPECT_TRUE(StopProgressWindow(&job));
}

}  // namespace
