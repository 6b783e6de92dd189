// The progress window of a job written silently into the temporary folder
// (the driver's direct mode): a small always-on-top window in the lower
// right corner of the work area, with a status line naming the page being
// exported and a button that hides it.
//
// The window lives on a thread of its own with its own message loop
// (RunProgressDialog is that thread's body); the rendering thread writes
// its texts, places it, and ends it with WM_QUIT to the thread. It shows
// itself once, on its first timer tick about a second after it was made,
// and only once the job has published it (a job that ends sooner never
// shows one); the button hides it for the rest of the job.
#pragma once

#include <atomic>

#include "common/vl_types.h"
#include "windows.h"

// What the window's thread is started with: where it writes the window's
// handle (null when it could not be made), where the job publishes the
// window once it has placed it (the window's "pController" property, which
// its timer reads), and the event it sets once it has tried to make the
// window, whether or not it could. It touches window and started no more
// once the event is set.
struct ProgressStartBlock {
  HWND* window = nullptr;
  const std::atomic<HWND>* published = nullptr;
  HANDLE started = nullptr;
};

// Makes the window, announces it, and runs its message loop until WM_QUIT;
// then destroys it.
void RunProgressDialog(const ProgressStartBlock& block);
INT_PTR ProgressDialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// Moves the window, its size and Z order kept, so that its right and bottom
// edges meet the work area's.
void PlaceProgressWindow(HWND window);
