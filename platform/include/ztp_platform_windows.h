// The window services' table of dialog templates, and what tests set and
// do in place of a user: the screen, the timers' clock.
//
// A module's dialog templates are what its resources hold on Windows: the
// module registers them under its module handle (the base address that
// VirtualQuery reports as the allocation base of its code) and the ids its
// code names.
#pragma once

#include <string>
#include <vector>

#include "windows.h"

namespace ztp_platform {

struct DialogControl {
  WORD id = 0;
  std::u16string className;  // "static", "button", ...
  std::u16string text;
  short x = 0, y = 0, cx = 0, cy = 0;  // dialog units
  DWORD style = 0;
  DWORD exStyle = 0;
};

// An extended dialog template (DLGTEMPLATEEX) with its font.
struct DialogTemplate {
  WORD languageId = 0;
  DWORD exStyle = 0;
  DWORD style = 0;
  short x = 0, y = 0, cx = 0, cy = 0;  // dialog units
  std::u16string title;
  WORD pointSize = 0;
  WORD weight = 0;
  BYTE italic = 0;
  BYTE charset = 0;
  std::u16string typeface;
  std::vector<DialogControl> controls;
};

// Registers (or replaces) the module's template under the id.
void RegisterDialogTemplate(HINSTANCE module, WORD id, const DialogTemplate& dialogTemplate);

// The screen: 1920 x 1080 pixels, and a work area that leaves 40 pixels at
// the bottom for the task bar, unless a test sets another.
void SetWorkArea(const RECT& workArea);

// How many windows (dialogs and their controls) the process may hold:
// 10000 unless a test sets another; a dialog beyond it is not made
// (ERROR_NOT_ENOUGH_QUOTA).
void SetUserObjectQuota(size_t windows);

// Makes every timer of every thread due now, as if its time had passed.
void FireTimersNow();

}  // namespace ztp_platform
