#include "host/progress_window.h"

#include "resources/progress_dialog.h"

namespace {

constexpr UINT kShowAfterMilliseconds = 1000;
constexpr char16_t kJobProperty[] = u"pController";

}  // namespace

void PlaceProgressWindow(HWND window) {
  RECT area{}, rect{};
  if (!SystemParametersInfoW(SPI_GETWORKAREA, 0, &area, 0) || !GetWindowRect(window, &rect)) return;
  const int width = rect.right - rect.left, height = rect.bottom - rect.top;
  SetWindowPos(window, nullptr, area.right - width, area.bottom - height, width, height, SWP_NOZORDER);
}

void RunProgressDialog(const ProgressStartBlock& block) {
  MEMORY_BASIC_INFORMATION self{};
  HINSTANCE module = nullptr;
  if (VirtualQuery(reinterpret_cast<void*>(&RunProgressDialog), &self, sizeof self)) {
    module = static_cast<HINSTANCE>(self.AllocationBase);
    RegisterProgressDialogTemplate(module);
  }
  HWND dialog = CreateDialogParamW(module, MAKEINTRESOURCEW(kProgressDialogId), nullptr, ProgressDialogProc, 0);
  *block.window = dialog;
  if (dialog) {
    SetPropW(dialog, kJobProperty, const_cast<std::atomic<HWND>*>(block.published));
    SetTimer(dialog, reinterpret_cast<UINT_PTR>(dialog), kShowAfterMilliseconds, nullptr);
  }
  SetEvent(block.started);
  if (!dialog) return;
  MSG msg;
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  DestroyWindow(dialog);
}

INT_PTR ProgressDialogProc(HWND window, UINT message, WPARAM wParam, LPARAM) {
  if (message == WM_COMMAND && LOWORD(wParam) == kProgressHideButton && HIWORD(wParam) == BN_CLICKED) {
    ShowWindow(window, SW_HIDE);
  } else if (message == WM_TIMER && wParam == reinterpret_cast<UINT_PTR>(window)) {
    // Shown once, when the job has published its window.
    const auto* published = static_cast<const std::atomic<HWND>*>(GetPropW(window, kJobProperty));
    const HWND shown = published ? published->load(std::memory_order_acquire) : nullptr;
    if (shown) {
      KillTimer(window, wParam);
      ShowWindow(shown, SW_SHOWNORMAL);
    }
  }
  return FALSE;
}
