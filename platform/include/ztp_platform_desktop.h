// The scripted desktop. Nobody sits at this machine's screens, so what a
// user would answer in a dialog comes from a script, one per session, in
// the machine folder (ztp_platform_machine.h): desktop/<session>/script.
// Each line is one answer, taken (and removed) by the first dialog of its
// kind that the session shows:
//
//   save <path>        GetSaveFileNameW: the user chose the path (and said
//                      yes if the dialog asked about replacing the file)
//   cancel             GetSaveFileNameW: the user cancelled
//   save-error <code>  GetSaveFileNameW failed with CommDlgExtendedError code
//   crash              GetSaveFileNameW: the dialog's process is killed
//   button <id>        MessageBoxW: the user pressed the button
//
// A dialog without an answer acts as closed at once, so nothing ever waits
// for a user. Every call is logged in desktop/<session>/log, one JSON object
// a line, with every field it was given, the calling process (its id, user,
// command line and the handles it inherited), and what it answered.
#pragma once

#include <string>
#include <vector>

#include "windows.h"

namespace ztp_platform {

// Appends answers to the session's script.
bool ScriptDesktop(DWORD session, const std::vector<std::string>& answers);
// The session's log lines, oldest first.
std::vector<std::string> DesktopLog(DWORD session);
// Removes the session's script and log.
void ClearDesktop(DWORD session);

}  // namespace ztp_platform
