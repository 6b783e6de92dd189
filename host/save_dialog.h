// The module's rundll32 entry, _Spl64Cast, and the save dialog it shows in
// the printing user's session for RequestOutputPath (output_path.h).
//
// The entry never returns: it ends its process with an exit code.
//   0     a path was chosen and written into the path block
//   1223  the user cancelled the dialog
//   1     the dialog failed for another reason
//   14    the chosen path is longer than the block's capacity, or the text
//         cannot be allocated
//   1639  the command line cannot be converted or parsed
//   other the last error of a failed MapViewOfFile; in the message-box mode,
//         the button that MessageBoxW answered
//
// Its command line (after the entry's name, in the ANSI code page) is the
// save dialog's, as output_path.h describes it, or, when it holds
// kMessageBoxTag anywhere, a message box's: the tag, then the handle of a
// mapping holding the message as UTF-16, the size of the view to map, and
// the MessageBoxW style, each "0x" hexadecimal or decimal. Nothing in this
// module starts the message-box mode; other programs of the suite may.
#pragma once

#include "common/vl_types.h"
#include "windows.h"

// The message-box mode's tag (GUID form).
extern const char16_t kMessageBoxTag[];

extern "C" __attribute__((visibility("default"))) void _Spl64Cast(HWND window, HINSTANCE instance,
                                                                   LPSTR commandLine, int show);

// What _Spl64Cast does before it ends the process: the exit code.
DWORD HandleSpl64CastCommand(LPCSTR commandLine);
// The save-dialog mode on the wide command line of length units (-1: up to
// its terminator).
DWORD HandleSaveDialogRequest(const char16_t* commandLine, int length);

// The dialog: its initial name made from the document name by the
// file-name rules, the answer forced to end in ".pdf" and checked to be free
// for writing. TRUE with the path in result (MAX_PATH characters); FALSE with
// the last error 1223 when the user cancelled, another error when it
// failed. The requester's process id is not used.
BOOL ShowSaveDialog(DWORD processId, const char16_t* documentName, char16_t* result);
