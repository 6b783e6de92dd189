// The module's progress dialog: resource 101 (language 2052), a small
// always-on-top popup with a status line and a button.
#pragma once

#include "windows.h"

constexpr WORD kProgressDialogId = 101;
constexpr WORD kProgressStatusControl = 1016;
constexpr WORD kProgressHideButton = 1017;

// Puts the template in the module's resources (once per module).
void RegisterProgressDialogTemplate(HINSTANCE module);
