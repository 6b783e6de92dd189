#include "driver/progress_thread.h"

#include <memory>
#include <new>

#include "driver/driver_guard.h"
#include "driver/host_services.h"
#include "driver/job_drawing_state.h"
#include "host/file_names.h"
#include "text/text_conv.h"
#include "winuser.h"

namespace {

// The start texts and the page text, in English or, under code page 936,
// in Chinese.
const char16_t* StatusAtStart() {
  return IsChineseCodePage() ? u"正在导出第 1 页为QOR PDF..." : u"Exporting page 1 to QOR PDF...";
}
const char16_t* ButtonAtStart() { return IsChineseCodePage() ? u"后台等待" : u"loading"; }
const char16_t* PageFormat() {
  return IsChineseCodePage() ? u"正在导出第 %d 页为QOR PDF..." : u"Exporting page %d to QOR PDF...";
}

DWORD ProgressThreadProc(LPVOID parameter) {
  std::unique_ptr<ProgressStartBlock> start(static_cast<ProgressStartBlock*>(parameter));
  return CallGuarded<DWORD>(1, [&] { return GetJobHostServices()->RunProgressWindow(start.get()); });
}

}  // namespace

bool StartProgressWindow(JobDrawingState* job) {
  job->SetProgressWindow(nullptr);
  job->SetProgressThread(nullptr);
  HANDLE started = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (!started) return false;
  HWND window = nullptr;
  auto* start = new (std::nothrow) ProgressStartBlock{&window, job->ProgressWindowSlot(), started};
  HANDLE thread = start ? CreateThread(nullptr, 0, ProgressThreadProc, start, 0, nullptr) : nullptr;
  if (!thread) {
    delete start;
    CloseHandle(started);
    return false;
  }
  const HANDLE waits[2] = {started, thread};
  const DWORD woken = WaitForMultipleObjects(2, waits, FALSE, INFINITE);
  CloseHandle(started);
  job->SetProgressThread(thread);
  // A thread that ended before it announced a window has none.
  if (woken != WAIT_OBJECT_0 || !window) return true;
  JobHostServices* services = GetJobHostServices();
  services->SetProgressText(window, kProgressStatusControl, StatusAtStart());
  services->SetProgressText(window, kProgressHideButton, ButtonAtStart());
  services->PlaceProgressWindow(window);
  job->SetProgressWindow(window);
  return true;
}

void ShowProgressPage(JobDrawingState* job, u32 page) {
  HWND window = job->GetProgressWindow();
  if (!window) return;
  const std::u16string text = FormatWideString(PageFormat(), static_cast<int>(page));
  GetJobHostServices()->SetProgressText(window, kProgressStatusControl, text.c_str());
}

bool StopProgressWindow(JobDrawingState* job) {
  HANDLE thread = job->GetProgressThread();
  job->SetProgressWindow(nullptr);
  if (!thread) return true;
  const DWORD id = GetThreadId(thread);
  bool ended = false;
  for (u32 attempt = 0; attempt < kProgressQuitAttempts && !ended; ++attempt) {
    PostThreadMessageW(id, WM_QUIT, 0, 0);
    ended = WaitForSingleObject(thread, kProgressQuitWaitMs) != WAIT_TIMEOUT;
  }
  CloseHandle(thread);
  job->SetProgressThread(nullptr);
  return ended;
}
