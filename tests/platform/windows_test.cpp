/*
 * Drives dialogs, window properties, messages and timers through the Windows calls, with templates
 * registered under a made-up module handle in place of real resources. Dialog messages go through
 * RecordingProc into the Seen object that g_seen points to, and the tests then check what arrived.
 * One test keeps the dialog on its own thread, so it polls with Eventually and joins that thread
 * before Seen goes away. Timers with long periods are fired by FireTimersNow instead of being
 * waited for.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "windows.h"
#include "ztp_platform_windows.h"

namespace {

HINSTANCE const kModule = reinterpret_cast<HINSTANCE>(0x5000);

ztp_platform::DialogTemplate Template(DWORD style) {
  ztp_platform::DialogTemplate t;
  t.exStyle = WS_EX_TOPMOST;
  t.style = style;
  t.cx = 188;
  t.cy = 27;
  t.pointSize = 11;
  t.typeface = u"Microsoft YaHei UI";
  // The button starts where the text ends (12 + 124 = 136) and stops at 136 + 41 = 177, inside the
  // width of 188, which the containment checks rely on.
  t.controls = {{1016, u"static", u"status", 12, 7, 124, 12, 0x50020F00, 0},
                {1017, u"button", u"hide", 136, 7, 41, 12, 0x50000F00, 0}};
  return t;
}

// What a dialog procedure was given.
struct Seen {
  // Guards messages, which the dialog's thread appends to while the test's thread reads.
  std::mutex mutex;
  std::vector<MSG> messages;
  void Add(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    std::lock_guard<std::mutex> lock(mutex);
    messages.push_back(MSG{hwnd, message, wParam, lParam, 0, {}});
  }
  // Takes the mutex itself, so a caller that already holds it would deadlock.
  size_t Count(UINT message) {
    std::lock_guard<std::mutex> lock(mutex);
    size_t n = 0;
    for (const MSG& m : messages) n += m.message == message;
    return n;
  }
};
// A dialog procedure cannot capture, so it finds its recorder here. It must be set before a dialog
// is created and stay valid until that dialog is gone.
Seen* g_seen = nullptr;

INT_PTR RecordingProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  g_seen->Add(hwnd, message, wParam, lParam);
  // FALSE says the message was not handled, which leaves it to the default dialog processing.
  return FALSE;
}

// Polls up to 500 times, 2 ms apart, so it gives up after a second or a little more; the last call
// catches a change made during the final sleep.
template <class Condition>
bool Eventually(Condition condition) {
  for (int i = 0; i < 500; ++i) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return condition();
}

TEST(PlatformWindows, DialogsComeFromTheModulesTemplates) {
  Seen seen;
  g_seen = &seen;
  ztp_platform::RegisterDialogTemplate(kModule, 101, Template(WS_POPUP | WS_BORDER | DS_CENTER));
  // No template 102 is registered, so creation fails before any window exists.
  EXPECT_EQ(CreateDialogParamW(kModule, MAKEINTRESOURCEW(102), nullptr, RecordingProc, 0), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_RESOURCE_NAME_NOT_FOUND));

  HWND dialog = CreateDialogParamW(kModule, MAKEINTRESOURCEW(101), nullptr, RecordingProc, 77);
  ASSERT_NE(dialog, nullptr);
  ASSERT_EQ(seen.Count(WM_INITDIALOG), 1u);
  // Index 0 also requires WM_INITDIALOG to be the first message recorded. The 77 is the last
  // argument of the create call.
  EXPECT_EQ(seen.messages[0].lParam, 77);
  EXPECT_FALSE(IsWindowVisible(dialog));
  EXPECT_EQ(GetWindowLongW(dialog, GWL_EXSTYLE), WS_EX_TOPMOST);

  // Centred in the work area; the controls inside it.
  RECT area{}, rect{}, button{};
  ASSERT_TRUE(SystemParametersInfoW(SPI_GETWORKAREA, 0, &area, 0));
  EXPECT_EQ(area.right, 1920);
  EXPECT_EQ(area.bottom, 1040);
  ASSERT_TRUE(GetWindowRect(dialog, &rect));
  // Template sizes are dialog units, scaled by the font, so the width in pixels must exceed 188.
  EXPECT_GT(rect.right - rect.left, 188);
  EXPECT_NEAR((rect.left + rect.right) / 2, 960, 1);
  ASSERT_TRUE(GetWindowRect(GetDlgItem(dialog, 1017), &button));
  EXPECT_GT(button.left, rect.left);
  EXPECT_LT(button.right, rect.right);

  // Texts, properties.
  char16_t text[32];
  EXPECT_EQ(GetDlgItemTextW(dialog, 1016, text, 32), 6u);
  EXPECT_EQ(std::u16string(text), u"status");
  ASSERT_TRUE(SetDlgItemTextW(dialog, 1016, u"Exporting page 5"));
  // A buffer of 8 holds 7 characters and the terminator.
  EXPECT_EQ(GetDlgItemTextW(dialog, 1016, text, 8), 7u);  // cut to the buffer
  EXPECT_EQ(std::u16string(text), u"Exporti");
  EXPECT_EQ(GetDlgItem(dialog, 999), nullptr);
  int job = 0;
  ASSERT_TRUE(SetPropW(dialog, u"pController", &job));
  // Property names match without regard to case.
  EXPECT_EQ(GetPropW(dialog, u"PCONTROLLER"), &job);
  EXPECT_EQ(RemovePropW(dialog, u"pController"), &job);
  EXPECT_EQ(GetPropW(dialog, u"pController"), nullptr);

  // Moving the dialog takes its controls along; showing and hiding.
  const int width = rect.right - rect.left, height = rect.bottom - rect.top;
  ASSERT_TRUE(SetWindowPos(dialog, nullptr, area.right - width, area.bottom - height, width, height, SWP_NOZORDER));
  RECT moved{}, movedButton{};
  GetWindowRect(dialog, &moved);
  GetWindowRect(GetDlgItem(dialog, 1017), &movedButton);
  EXPECT_EQ(moved.right, area.right);
  EXPECT_EQ(moved.bottom, area.bottom);
  EXPECT_EQ(movedButton.left - moved.left, button.left - rect.left);
  // ShowWindow returns whether the window was visible before the call, hence false here and true
  // for the hide below.
  EXPECT_FALSE(ShowWindow(dialog, SW_SHOWNORMAL));
  EXPECT_TRUE(IsWindowVisible(dialog));
  EXPECT_TRUE(ShowWindow(dialog, SW_HIDE));

  ASSERT_TRUE(DestroyWindow(dialog));
  EXPECT_EQ(seen.Count(WM_DESTROY), 1u);
  EXPECT_FALSE(IsWindow(dialog));
  EXPECT_FALSE(IsWindow(GetDlgItem(dialog, 1016)));
  g_seen = nullptr;
}

// A dialog on a thread of its own, with a timer and a message loop, as a
// status window runs.
TEST(PlatformWindows, TimersAndMessagesReachTheWindowsThread) {
  Seen seen;
  g_seen = &seen;
  ztp_platform::RegisterDialogTemplate(kModule, 101, Template(WS_POPUP | WS_BORDER));
  std::atomic<HWND> window{nullptr};
  std::atomic<DWORD> threadId{0};
  std::atomic<bool> ended{false};
  std::thread owner([&] {
    HWND dialog = CreateDialogParamW(kModule, MAKEINTRESOURCEW(101), nullptr, RecordingProc, 0);
    SetTimer(dialog, 7, 60000, nullptr);
    threadId = GetCurrentThreadId();
    // Stored last, so once the test sees a window, the timer is set and threadId is filled in.
    window = dialog;
    MSG msg;
    // GetMessageW gives 0 for WM_QUIT and -1 on error; both end the loop.
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
    ended = true;
  });
  ASSERT_TRUE(Eventually([&] { return window.load() != nullptr; }));
  const HWND dialog = window;

  // Only its own thread destroys a window or sets its timers.
  EXPECT_FALSE(DestroyWindow(dialog));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  EXPECT_EQ(SetTimer(dialog, 8, 10, nullptr), 0u);
  EXPECT_EQ(GetWindowThreadProcessId(dialog, nullptr), threadId.load());

  // The minute-long timer fires when the test says its time has come.
  EXPECT_EQ(seen.Count(WM_TIMER), 0u);
  ztp_platform::FireTimersNow();
  ASSERT_TRUE(Eventually([&] { return seen.Count(WM_TIMER) == 1; }));
  {
    std::lock_guard<std::mutex> lock(seen.mutex);
    EXPECT_EQ(seen.messages.back().hwnd, dialog);
    EXPECT_EQ(seen.messages.back().wParam, 7u);
  }

  // A click on the button reaches the dialog as its command.
  ASSERT_TRUE(PostMessageW(GetDlgItem(dialog, 1017), 0x00F5 /* BM_CLICK */, 0, 0));
  ASSERT_TRUE(Eventually([&] { return seen.Count(WM_COMMAND) == 1; }));
  {
    std::lock_guard<std::mutex> lock(seen.mutex);
    EXPECT_EQ(LOWORD(seen.messages.back().wParam), 1017);
    EXPECT_EQ(HIWORD(seen.messages.back().wParam), BN_CLICKED);
  }

  // WM_QUIT ends the loop; the thread's windows end with it.
  ASSERT_TRUE(PostThreadMessageW(threadId, WM_QUIT, 0, 0));
  // After the join nothing writes to seen any more, so g_seen can be cleared.
  owner.join();
  EXPECT_TRUE(ended);
  EXPECT_FALSE(IsWindow(dialog));
  g_seen = nullptr;
}

std::atomic<int> g_ticks{0};
void CountTick(HWND, UINT, UINT_PTR, DWORD) { ++g_ticks; }

TEST(PlatformWindows, ThreadTimersCallTheirProcedureUntilKilled) {
  // With no window the requested id is ignored, so the returned one is needed to kill the timer.
  const UINT_PTR id = SetTimer(nullptr, 0, 10, CountTick);
  ASSERT_NE(id, 0u);
  MSG msg;
  for (int i = 0; i < 2; ++i) {
    // Blocks until the 10 ms timer is due; dispatching the message is what calls CountTick.
    ASSERT_EQ(GetMessageW(&msg, nullptr, 0, 0), 1);
    EXPECT_EQ(msg.message, static_cast<UINT>(WM_TIMER));
    DispatchMessageW(&msg);
  }
  EXPECT_EQ(g_ticks, 2);
  ASSERT_TRUE(KillTimer(nullptr, id));
  EXPECT_FALSE(KillTimer(nullptr, id));
  // A killed timer must leave nothing to fire, so the queue stays empty.
  ztp_platform::FireTimersNow();
  EXPECT_FALSE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));
}

}  // namespace
