// Per-thread message queues of the Windows user interface layer. A thread
// gets its queue with its first call to GetMessageW or PeekMessageW; only
// then can other threads post to it.
#pragma once

#include "windef.h"
#include "wingdi.h"

typedef struct tagMSG {
  HWND hwnd;
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
  DWORD time;
  POINT pt;
} MSG, *PMSG, *LPMSG;

#define WM_NULL 0x0000
#define WM_DESTROY 0x0002
#define WM_CLOSE 0x0010
#define WM_QUIT 0x0012
#define WM_COMMAND 0x0111
#define WM_TIMER 0x0113
#define WM_USER 0x0400
#define WM_APP 0x8000

#define PM_NOREMOVE 0x0000
#define PM_REMOVE 0x0001
#define PM_NOYIELD 0x0002

// Queue limit per thread, as on Windows.
#define ZTP_MESSAGE_QUEUE_LIMIT 10000

BOOL PostThreadMessageW(DWORD threadId, UINT message, WPARAM wParam, LPARAM lParam);
// 0 for WM_QUIT, -1 on a bad argument, otherwise nonzero.
BOOL GetMessageW(LPMSG msg, HWND hwnd, UINT filterMin, UINT filterMax);
BOOL PeekMessageW(LPMSG msg, HWND hwnd, UINT filterMin, UINT filterMax, UINT removeMessage);
void PostQuitMessage(int exitCode);

// Queue-status flags of MsgWaitForMultipleObjects.
#define QS_KEY 0x0001
#define QS_MOUSEMOVE 0x0002
#define QS_MOUSEBUTTON 0x0004
#define QS_POSTMESSAGE 0x0008
#define QS_TIMER 0x0010
#define QS_PAINT 0x0020
#define QS_SENDMESSAGE 0x0040
#define QS_HOTKEY 0x0080
#define QS_ALLPOSTMESSAGE 0x0100
#define QS_RAWINPUT 0x0400
#define QS_ALLINPUT 0x04FF

// Waits for the objects (as WaitForMultipleObjects) or for a message in the
// calling thread's queue that the wake mask asks for (any posted message
// counts, also one that was there before the call): WAIT_OBJECT_0 + count.
DWORD MsgWaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds,
                                DWORD wakeMask);
BOOL GetMessageA(LPMSG msg, HWND hwnd, UINT filterMin, UINT filterMax);
// Every window of this platform is a Unicode window; the A forms dispatch as
// the W forms do.
LRESULT DispatchMessageA(const MSG* msg);
BOOL IsWindowUnicode(HWND hwnd);

// ---------------------------------------------------------------- windows and dialogs
//
// Windows are made from dialog templates (ztp_platform_windows.h): a dialog
// and its controls, on the desktop of this machine's one screen. A window
// belongs to the thread that made it: its messages go to that thread's
// queue, only that thread destroys it, and it is destroyed when the thread
// ends. Its text, place, visibility and properties may be read and changed
// from any thread.

#define CALLBACK
#define WINAPI

typedef INT_PTR (*DLGPROC)(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
typedef void (*TIMERPROC)(HWND hwnd, UINT message, UINT_PTR id, DWORD time);

#define MAKEINTRESOURCEW(i) ((LPCWSTR)(ULONG_PTR)((WORD)(i)))
#define IS_INTRESOURCE(p) ((((ULONG_PTR)(p)) >> 16) == 0)
#define MAKEWPARAM(low, high) ((WPARAM)(DWORD)(((WORD)(low)) | (((DWORD)(WORD)(high)) << 16)))
#define LOWORD(l) ((WORD)(((DWORD_PTR)(l)) & 0xffff))
#define HIWORD(l) ((WORD)((((DWORD_PTR)(l)) >> 16) & 0xffff))

#define WM_SETTEXT 0x000C
#define WM_SHOWWINDOW 0x0018
#define WM_INITDIALOG 0x0110
#define BN_CLICKED 0

#define WS_POPUP 0x80000000L
#define WS_CHILD 0x40000000L
#define WS_VISIBLE 0x10000000L
#define WS_BORDER 0x00800000L
#define DS_SETFONT 0x00000040L
#define DS_CENTER 0x00000800L
#define WS_EX_TOPMOST 0x00000008L

#define GWL_STYLE (-16)
#define GWL_EXSTYLE (-20)
#define GWL_ID (-12)

#define SW_HIDE 0
#define SW_SHOWNORMAL 1
#define SW_NORMAL 1
#define SW_SHOW 5
#define SW_SHOWDEFAULT 10

#define SWP_NOSIZE 0x0001
#define SWP_NOMOVE 0x0002
#define SWP_NOZORDER 0x0004
#define SWP_NOACTIVATE 0x0010
#define SWP_SHOWWINDOW 0x0040
#define SWP_HIDEWINDOW 0x0080

#define SPI_GETWORKAREA 0x0030

// Every process draws for the display's own resolution here.
BOOL SetProcessDPIAware();

// A dialog from the module's template table; WM_INITDIALOG reaches the
// procedure before it returns. Null with ERROR_RESOURCE_NAME_NOT_FOUND for
// a template the module does not have, ERROR_NOT_ENOUGH_QUOTA when the
// process holds as many windows as it may.
HWND CreateDialogParamW(HINSTANCE instance, LPCWSTR templateName, HWND parent, DLGPROC dialogProc,
                        LPARAM initParam);
// The procedure gets WM_DESTROY; the window's children, properties and
// timers go with it. ERROR_ACCESS_DENIED from another thread than the
// window's.
BOOL DestroyWindow(HWND hwnd);
BOOL IsWindow(HWND hwnd);
BOOL IsWindowVisible(HWND hwnd);
// TRUE when the window was visible before.
BOOL ShowWindow(HWND hwnd, int command);
BOOL SetWindowPos(HWND hwnd, HWND insertAfter, int x, int y, int cx, int cy, UINT flags);
// In screen coordinates.
BOOL GetWindowRect(HWND hwnd, LPRECT rect);
LONG GetWindowLongW(HWND hwnd, int index);
HWND GetDlgItem(HWND dialog, int id);
BOOL SetDlgItemTextW(HWND dialog, int id, LPCWSTR text);
UINT GetDlgItemTextW(HWND dialog, int id, LPWSTR text, int maxCount);
BOOL SetWindowTextW(HWND hwnd, LPCWSTR text);
int GetWindowTextW(HWND hwnd, LPWSTR text, int maxCount);
DWORD GetWindowThreadProcessId(HWND hwnd, LPDWORD processId);

// Properties: a handle-sized value under a name (or an atom).
BOOL SetPropW(HWND hwnd, LPCWSTR name, HANDLE data);
HANDLE GetPropW(HWND hwnd, LPCWSTR name);
HANDLE RemovePropW(HWND hwnd, LPCWSTR name);

// SPI_GETWORKAREA: the screen less its task bar, into a RECT.
BOOL SystemParametersInfoW(UINT action, UINT uiParam, PVOID pvParam, UINT winIni);

// Posts to the queue of the window's thread.
BOOL PostMessageW(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
// A window's message goes to its dialog procedure; a WM_TIMER with a timer
// procedure goes to that procedure.
LRESULT DispatchMessageW(const MSG* msg);
// Makes no character messages: keyboard input does not reach this platform.
BOOL TranslateMessage(const MSG* msg);

// A timer of the calling thread, for one of its windows (the id given) or
// for none (an id is made). 0 on failure (ERROR_ACCESS_DENIED for another
// thread's window).
UINT_PTR SetTimer(HWND hwnd, UINT_PTR id, UINT elapse, TIMERPROC timerProc);
BOOL KillTimer(HWND hwnd, UINT_PTR id);

// ---------------------------------------------------------------- message boxes

#define MB_OK 0x00000000L
#define MB_OKCANCEL 0x00000001L
#define MB_ABORTRETRYIGNORE 0x00000002L
#define MB_YESNOCANCEL 0x00000003L
#define MB_YESNO 0x00000004L
#define MB_RETRYCANCEL 0x00000005L
#define MB_CANCELTRYCONTINUE 0x00000006L
#define MB_ICONERROR 0x00000010L
#define MB_ICONQUESTION 0x00000020L
#define MB_ICONWARNING 0x00000030L
#define MB_ICONINFORMATION 0x00000040L
#define MB_TYPEMASK 0x0000000FL

#define IDOK 1
#define IDCANCEL 2
#define IDABORT 3
#define IDRETRY 4
#define IDIGNORE 5
#define IDYES 6
#define IDNO 7

// The button the user chose (see ztp_platform_desktop.h for how the desktop
// answers). A box that is closed answers IDCANCEL when it has a Cancel
// button, IDOK for an OK box alone, IDNO for Yes and No, IDABORT for Abort,
// Retry and Ignore.
int MessageBoxW(HWND hwnd, LPCWSTR text, LPCWSTR caption, UINT type);
