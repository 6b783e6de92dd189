// Waiting for objects and for the thread's messages at once, and the ANSI
// forms of a message loop's calls.
#include <chrono>
#include <thread>

#include "windows.h"

namespace {

// How long a wait looks at the objects before it looks at the queue again.
constexpr DWORD kQueueCheckMilliseconds = 10;

bool MessageWaiting(DWORD wakeMask) {
  if (!(wakeMask & (QS_POSTMESSAGE | QS_ALLPOSTMESSAGE | QS_TIMER))) return false;
  MSG msg;
  return PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE) != FALSE;
}

}  // namespace

DWORD MsgWaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds,
                                DWORD wakeMask) {
  if (count >= MAXIMUM_WAIT_OBJECTS || (count && !handles)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return WAIT_FAILED;
  }
  const auto start = std::chrono::steady_clock::now();
  for (;;) {
    if (MessageWaiting(wakeMask)) return WAIT_OBJECT_0 + count;
    DWORD slice = kQueueCheckMilliseconds;
    if (milliseconds != INFINITE) {
      const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(
                             std::chrono::steady_clock::now() - start)
                             .count();
      if (spent >= milliseconds) return WAIT_TIMEOUT;
      slice = std::min<DWORD>(slice, milliseconds - static_cast<DWORD>(spent));
    }
    if (count == 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(slice));
      continue;
    }
    const DWORD result = WaitForMultipleObjects(count, handles, waitAll, slice);
    if (result != WAIT_TIMEOUT) return result;
  }
}

BOOL GetMessageA(LPMSG msg, HWND hwnd, UINT filterMin, UINT filterMax) {
  return GetMessageW(msg, hwnd, filterMin, filterMax);
}

LRESULT DispatchMessageA(const MSG* msg) { return DispatchMessageW(msg); }

BOOL IsWindowUnicode(HWND hwnd) { return IsWindow(hwnd); }
