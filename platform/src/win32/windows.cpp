// Windows and dialogs: the template table, the window table, dialog
// procedures, properties, placement, and the screen's work area.
//
// A window's record lives in one table under one mutex; procedures are
// called without it held, so a procedure may call back into any of these
// functions. Controls keep screen coordinates, and moving a dialog moves
// them with it.
#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "win32/message_queues.h"
#include "windows.h"
#include "ztp_platform_paths.h"
#include "ztp_platform_windows.h"

namespace ztp_platform {
namespace {

constexpr UINT kButtonClick = 0x00F5;  // BM_CLICK
constexpr DWORD kControlIdNotFound = 1421;  // ERROR_CONTROL_ID_NOT_FOUND
constexpr UINT kMinimumTimerPeriod = 10;  // USER_TIMER_MINIMUM

struct WindowRecord {
  HWND handle = nullptr;
  DWORD thread = 0;
  HWND parent = nullptr;
  WORD controlId = 0;
  std::u16string className;
  std::u16string text;
  DWORD style = 0;
  DWORD exStyle = 0;
  RECT rect{};
  DLGPROC proc = nullptr;
  bool visible = false;
  std::vector<HWND> children;
  std::map<std::u16string, HANDLE> properties;
};

struct WindowTable {
  std::mutex mutex;
  std::unordered_map<uintptr_t, std::shared_ptr<WindowRecord>> windows;
  uintptr_t next = 0;
  std::map<std::pair<HINSTANCE, WORD>, DialogTemplate> templates;
  RECT workArea{0, 0, 1920, 1040};
  UINT_PTR nextTimerId = 0;
  size_t quota = 10000;  // windows a process may hold, as on Windows
};

WindowTable& Table() {
  static auto* table = new WindowTable;  // outlives static destructors
  return *table;
}

uintptr_t Key(HWND hwnd) { return reinterpret_cast<uintptr_t>(hwnd); }

// Called with the table's mutex held.
std::shared_ptr<WindowRecord> Find(WindowTable& table, HWND hwnd) {
  auto it = table.windows.find(Key(hwnd));
  return it == table.windows.end() ? nullptr : it->second;
}

std::shared_ptr<WindowRecord> FindOrFail(WindowTable& table, HWND hwnd) {
  auto record = Find(table, hwnd);
  if (!record) SetLastError(ERROR_INVALID_WINDOW_HANDLE);
  return record;
}

// use(record, table) under the table's mutex; failed (with
// ERROR_INVALID_WINDOW_HANDLE) when there is no such window.
template <class Result, class Use>
Result WithWindow(HWND hwnd, Result failed, Use&& use) {
  WindowTable& table = Table();
  std::lock_guard<std::mutex> lock(table.mutex);
  auto record = FindOrFail(table, hwnd);
  return record ? use(*record, table) : failed;
}

// The windows a thread made, destroyed when the thread ends.
struct ThreadWindows {
  std::vector<HWND> handles;
  ~ThreadWindows();
};
thread_local ThreadWindows t_windows;

// Removes the window and its children from the table; their timers and
// waiting messages go too. Called with the table's mutex held.
void Remove(WindowTable& table, HWND hwnd) {
  auto record = Find(table, hwnd);
  if (!record) return;
  for (HWND child : record->children) Remove(table, child);
  KillWindowTimers(record->thread, hwnd);
  if (record->parent) {
    if (auto parent = Find(table, record->parent)) std::erase(parent->children, hwnd);
  }
  table.windows.erase(Key(hwnd));
}

ThreadWindows::~ThreadWindows() {
  WindowTable& table = Table();
  std::lock_guard<std::mutex> lock(table.mutex);
  for (HWND hwnd : handles) Remove(table, hwnd);
}

HWND NewWindow(WindowTable& table, std::shared_ptr<WindowRecord> record) {
  // Even values below 2^32, as window handles are.
  record->handle = reinterpret_cast<HWND>(static_cast<uintptr_t>(0x10000 + 4 * ++table.next));
  record->thread = GetCurrentThreadId();
  table.windows[Key(record->handle)] = record;
  return record->handle;
}

// Pixels per dialog unit for the template's font: a quarter of its average
// character width across, an eighth of its height down.
void BaseUnits(const DialogTemplate& t, int* baseX, int* baseY) {
  const int points = t.pointSize ? t.pointSize : 8;
  const int height = (points * 96 + 36) / 72;
  *baseX = (height + 1) / 2;
  *baseY = height * 5 / 4;
}

std::u16string PropertyKey(LPCWSTR name) {
  if (IS_INTRESOURCE(name)) return u"#" + Utf8ToWide(std::to_string(reinterpret_cast<uintptr_t>(name)));
  std::u16string key(name, WideLength(name));
  for (char16_t& c : key) {
    if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - u'a' + u'A');
  }
  return key;
}

void MoveBy(WindowTable& table, WindowRecord& record, int dx, int dy) {
  record.rect.left += dx;
  record.rect.right += dx;
  record.rect.top += dy;
  record.rect.bottom += dy;
  for (HWND child : record.children) {
    if (auto c = Find(table, child)) MoveBy(table, *c, dx, dy);
  }
}

int CopyText(const std::u16string& text, LPWSTR out, int maxCount) {
  if (!out || maxCount <= 0) return 0;
  const int n = std::min(static_cast<int>(text.size()), maxCount - 1);
  std::memcpy(out, text.data(), static_cast<size_t>(n) * sizeof(WCHAR));
  out[n] = 0;
  return n;
}

}  // namespace

bool IsWindowHandle(HWND hwnd) {
  WindowTable& table = Table();
  std::lock_guard<std::mutex> lock(table.mutex);
  return Find(table, hwnd) != nullptr;
}

bool WindowMatches(HWND filter, HWND hwnd) {
  WindowTable& table = Table();
  std::lock_guard<std::mutex> lock(table.mutex);
  for (auto record = Find(table, hwnd); record; record = Find(table, record->parent)) {
    if (record->handle == filter) return true;
  }
  return false;
}

void RegisterDialogTemplate(HINSTANCE module, WORD id, const DialogTemplate& dialogTemplate) {
  WindowTable& table = Table();
  std::lock_guard<std::mutex> lock(table.mutex);
  table.templates[{module, id}] = dialogTemplate;
}

void SetUserObjectQuota(size_t windows) {
  WindowTable& table = Table();
  std::lock_guard<std::mutex> lock(table.mutex);
  table.quota = windows;
}

void SetWorkArea(const RECT& workArea) {
  WindowTable& table = Table();
  std::lock_guard<std::mutex> lock(table.mutex);
  table.workArea = workArea;
}

}  // namespace ztp_platform

using namespace ztp_platform;

HWND CreateDialogParamW(HINSTANCE instance, LPCWSTR templateName, HWND parent, DLGPROC dialogProc,
                        LPARAM initParam) {
  WindowTable& table = Table();
  HWND dialog = nullptr;
  HWND firstControl = nullptr;
  bool visible = false;
  {
    std::lock_guard<std::mutex> lock(table.mutex);
    auto it = IS_INTRESOURCE(templateName)
                  ? table.templates.find({instance, static_cast<WORD>(reinterpret_cast<uintptr_t>(templateName))})
                  : table.templates.end();
    if (it == table.templates.end()) {
      SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
      return nullptr;
    }
    if (parent && !Find(table, parent)) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return nullptr;
    }
    const DialogTemplate& t = it->second;
    if (table.windows.size() + 1 + t.controls.size() > table.quota) {
      SetLastError(ERROR_NOT_ENOUGH_QUOTA);
      return nullptr;
    }
    int baseX = 0, baseY = 0;
    BaseUnits(t, &baseX, &baseY);
    const int border = (t.style & WS_BORDER) ? 1 : 0;
    const int width = t.cx * baseX / 4 + 2 * border;
    const int height = t.cy * baseY / 8 + 2 * border;
    RECT origin{};
    if (parent) origin = Find(table, parent)->rect;
    int left = origin.left + t.x * baseX / 4, top = origin.top + t.y * baseY / 8;
    if (t.style & DS_CENTER) {
      const RECT& area = table.workArea;
      left = area.left + (area.right - area.left - width) / 2;
      top = area.top + (area.bottom - area.top - height) / 2;
    }
    auto record = std::make_shared<WindowRecord>();
    record->parent = parent;
    record->className = u"#32770";
    record->text = t.title;
    record->style = t.style & ~static_cast<DWORD>(WS_VISIBLE);
    record->exStyle = t.exStyle;
    record->rect = RECT{left, top, left + width, top + height};
    record->proc = dialogProc;
    dialog = NewWindow(table, record);
    for (const DialogControl& c : t.controls) {
      auto control = std::make_shared<WindowRecord>();
      control->parent = dialog;
      control->controlId = c.id;
      control->className = c.className;
      control->text = c.text;
      control->style = c.style;
      control->exStyle = c.exStyle;
      const int x = left + border + c.x * baseX / 4, y = top + border + c.y * baseY / 8;
      control->rect = RECT{x, y, x + c.cx * baseX / 4, y + c.cy * baseY / 8};
      control->visible = (c.style & WS_VISIBLE) != 0;
      const HWND handle = NewWindow(table, control);
      record->children.push_back(handle);
      if (!firstControl) firstControl = handle;
    }
    visible = (t.style & WS_VISIBLE) != 0;
  }
  t_windows.handles.push_back(dialog);
  if (dialogProc) dialogProc(dialog, WM_INITDIALOG, reinterpret_cast<WPARAM>(firstControl), initParam);
  if (visible) ShowWindow(dialog, SW_SHOW);
  return dialog;
}

BOOL DestroyWindow(HWND hwnd) {
  WindowTable& table = Table();
  DLGPROC proc = nullptr;
  {
    std::lock_guard<std::mutex> lock(table.mutex);
    auto record = FindOrFail(table, hwnd);
    if (!record) return FALSE;
    if (record->thread != GetCurrentThreadId()) {
      SetLastError(ERROR_ACCESS_DENIED);
      return FALSE;
    }
    proc = record->proc;
  }
  if (proc) proc(hwnd, WM_DESTROY, 0, 0);
  {
    std::lock_guard<std::mutex> lock(table.mutex);
    Remove(table, hwnd);
  }
  std::erase(t_windows.handles, hwnd);
  return TRUE;
}

BOOL IsWindow(HWND hwnd) { return IsWindowHandle(hwnd) ? TRUE : FALSE; }

BOOL IsWindowVisible(HWND hwnd) {
  WindowTable& table = Table();
  std::lock_guard<std::mutex> lock(table.mutex);
  for (auto record = Find(table, hwnd); record; record = Find(table, record->parent)) {
    if (!record->visible) return FALSE;
  }
  return Find(table, hwnd) ? TRUE : FALSE;
}

BOOL ShowWindow(HWND hwnd, int command) {
  return WithWindow(hwnd, FALSE, [&](WindowRecord& record, WindowTable&) -> BOOL {
    const bool before = record.visible;
    record.visible = command != SW_HIDE;
    return before ? TRUE : FALSE;
  });
}

BOOL SetWindowPos(HWND hwnd, HWND, int x, int y, int cx, int cy, UINT flags) {
  return WithWindow(hwnd, FALSE, [&](WindowRecord& record, WindowTable& table) -> BOOL {
    if (!(flags & SWP_NOSIZE)) {
      record.rect.right = record.rect.left + std::max(cx, 0);
      record.rect.bottom = record.rect.top + std::max(cy, 0);
    }
    if (!(flags & SWP_NOMOVE)) {
      RECT origin{};
      if (auto parent = Find(table, record.parent)) origin = parent->rect;
      MoveBy(table, record, origin.left + x - record.rect.left, origin.top + y - record.rect.top);
    }
    if (flags & SWP_SHOWWINDOW) record.visible = true;
    if (flags & SWP_HIDEWINDOW) record.visible = false;
    return TRUE;
  });
}

BOOL GetWindowRect(HWND hwnd, LPRECT rect) {
  if (!rect) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  return WithWindow(hwnd, FALSE, [&](WindowRecord& record, WindowTable&) -> BOOL {
    *rect = record.rect;
    return TRUE;
  });
}

LONG GetWindowLongW(HWND hwnd, int index) {
  return WithWindow(hwnd, LONG{0}, [&](WindowRecord& record, WindowTable&) -> LONG {
    switch (index) {
      case GWL_STYLE: return static_cast<LONG>(record.style | (record.visible ? WS_VISIBLE : 0));
      case GWL_EXSTYLE: return static_cast<LONG>(record.exStyle);
      case GWL_ID: return record.controlId;
      default: SetLastError(ERROR_INVALID_PARAMETER); return 0;
    }
  });
}

HWND GetDlgItem(HWND dialog, int id) {
  WindowTable& table = Table();
  std::lock_guard<std::mutex> lock(table.mutex);
  auto record = FindOrFail(table, dialog);
  if (!record) return nullptr;
  for (HWND child : record->children) {
    auto control = Find(table, child);
    if (control && control->controlId == id) return child;
  }
  SetLastError(kControlIdNotFound);
  return nullptr;
}

BOOL SetWindowTextW(HWND hwnd, LPCWSTR text) {
  return WithWindow(hwnd, FALSE, [&](WindowRecord& record, WindowTable&) -> BOOL {
    record.text.assign(text ? text : u"", WideLength(text));
    return TRUE;
  });
}

int GetWindowTextW(HWND hwnd, LPWSTR text, int maxCount) {
  WindowTable& table = Table();
  std::lock_guard<std::mutex> lock(table.mutex);
  auto record = FindOrFail(table, hwnd);
  if (!record) {
    if (text && maxCount > 0) text[0] = 0;
    return 0;
  }
  return CopyText(record->text, text, maxCount);
}

BOOL SetDlgItemTextW(HWND dialog, int id, LPCWSTR text) {
  HWND control = GetDlgItem(dialog, id);
  return control ? SetWindowTextW(control, text) : FALSE;
}

UINT GetDlgItemTextW(HWND dialog, int id, LPWSTR text, int maxCount) {
  HWND control = GetDlgItem(dialog, id);
  if (!control) {
    if (text && maxCount > 0) text[0] = 0;
    return 0;
  }
  return static_cast<UINT>(GetWindowTextW(control, text, maxCount));
}

DWORD GetWindowThreadProcessId(HWND hwnd, LPDWORD processId) {
  return WithWindow(hwnd, DWORD{0}, [&](WindowRecord& record, WindowTable&) -> DWORD {
    if (processId) *processId = GetCurrentProcessId();
    return record.thread;
  });
}

BOOL SetPropW(HWND hwnd, LPCWSTR name, HANDLE data) {
  if (!name) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  return WithWindow(hwnd, FALSE, [&](WindowRecord& record, WindowTable&) -> BOOL {
    record.properties[PropertyKey(name)] = data;
    return TRUE;
  });
}

HANDLE GetPropW(HWND hwnd, LPCWSTR name) {
  if (!name) return nullptr;
  WindowTable& table = Table();
  std::lock_guard<std::mutex> lock(table.mutex);
  auto record = Find(table, hwnd);
  if (!record) return nullptr;
  auto it = record->properties.find(PropertyKey(name));
  return it == record->properties.end() ? nullptr : it->second;
}

HANDLE RemovePropW(HWND hwnd, LPCWSTR name) {
  if (!name) return nullptr;
  WindowTable& table = Table();
  std::lock_guard<std::mutex> lock(table.mutex);
  auto record = Find(table, hwnd);
  if (!record) return nullptr;
  auto it = record->properties.find(PropertyKey(name));
  if (it == record->properties.end()) return nullptr;
  HANDLE data = it->second;
  record->properties.erase(it);
  return data;
}

BOOL SystemParametersInfoW(UINT action, UINT, PVOID pvParam, UINT) {
  if (action != SPI_GETWORKAREA || !pvParam) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  WindowTable& table = Table();
  std::lock_guard<std::mutex> lock(table.mutex);
  *static_cast<RECT*>(pvParam) = table.workArea;
  return TRUE;
}

BOOL PostMessageW(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  MSG msg{};
  msg.hwnd = hwnd;
  msg.message = message;
  msg.wParam = wParam;
  msg.lParam = lParam;
  if (!hwnd) return PostToThread(GetCurrentThreadId(), msg);
  DWORD thread = 0;
  {
    WindowTable& table = Table();
    std::lock_guard<std::mutex> lock(table.mutex);
    auto record = FindOrFail(table, hwnd);
    if (!record) return FALSE;
    thread = record->thread;
  }
  return PostToThread(thread, msg);
}

LRESULT DispatchMessageW(const MSG* msg) {
  if (!msg) return 0;
  if (msg->message == WM_TIMER && msg->lParam) {
    reinterpret_cast<TIMERPROC>(msg->lParam)(msg->hwnd, WM_TIMER, msg->wParam, GetTickCount());
    return 0;
  }
  if (!msg->hwnd) return 0;
  HWND target = msg->hwnd;
  UINT message = msg->message;
  WPARAM wParam = msg->wParam;
  LPARAM lParam = msg->lParam;
  DLGPROC proc = nullptr;
  {
    WindowTable& table = Table();
    std::lock_guard<std::mutex> lock(table.mutex);
    auto record = FindOrFail(table, target);
    if (!record) return 0;
    if (record->controlId) {
      // A button's click reaches its dialog as the command of the button.
      auto parent = Find(table, record->parent);
      if (message != kButtonClick || !parent) return 0;
      wParam = MAKEWPARAM(record->controlId, BN_CLICKED);
      lParam = reinterpret_cast<LPARAM>(target);
      message = WM_COMMAND;
      target = parent->handle;
      record = parent;
    }
    proc = record->proc;
  }
  return proc ? proc(target, message, wParam, lParam) : 0;
}

BOOL TranslateMessage(const MSG*) { return FALSE; }

UINT_PTR SetTimer(HWND hwnd, UINT_PTR id, UINT elapse, TIMERPROC timerProc) {
  WindowTable& table = Table();
  {
    std::lock_guard<std::mutex> lock(table.mutex);
    if (hwnd) {
      auto record = FindOrFail(table, hwnd);
      if (!record) return 0;
      if (record->thread != GetCurrentThreadId()) {
        SetLastError(ERROR_ACCESS_DENIED);
        return 0;
      }
    } else {
      id = ++table.nextTimerId;
    }
  }
  SetQueueTimer(hwnd, id, std::max(elapse, kMinimumTimerPeriod), timerProc);
  return id ? id : 1;
}

BOOL KillTimer(HWND hwnd, UINT_PTR id) {
  if (KillQueueTimer(hwnd, id)) return TRUE;
  SetLastError(ERROR_INVALID_PARAMETER);
  return FALSE;
}
