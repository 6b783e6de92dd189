// What the window services share with the threads' message queues: posting
// a window's message to the thread that owns the window, and the timers of
// a thread's queue.
#pragma once

#include "winuser.h"

namespace ztp_platform {

// Posts msg to the thread's queue; FALSE with ERROR_INVALID_THREAD_ID when
// the thread has no queue, ERROR_NOT_ENOUGH_QUOTA when the queue is full.
BOOL PostToThread(DWORD threadId, const MSG& msg);

// Timers of the calling thread's queue. A timer's WM_TIMER comes when it is
// due and no posted message is waiting; it is due again one period after
// its message was taken. Setting an existing (window, id) pair replaces it.
void SetQueueTimer(HWND hwnd, UINT_PTR id, UINT milliseconds, TIMERPROC proc);
bool KillQueueTimer(HWND hwnd, UINT_PTR id);
// Drops the window's timers from the thread's queue.
void KillWindowTimers(DWORD threadId, HWND hwnd);

// The windows services answer whether a window exists and is hwnd or one of
// hwnd's children (for GetMessageW's filter).
bool WindowMatches(HWND filter, HWND hwnd);
bool IsWindowHandle(HWND hwnd);

}  // namespace ztp_platform
