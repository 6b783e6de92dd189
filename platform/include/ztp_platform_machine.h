// The machine folder: where the platform layer keeps the state that Windows
// keeps for the whole machine and that every process sees alike, the
// registry's hives and the scripted desktop. Its layout:
//
//   registry/HKLM.hive, registry/HKCR.hive, registry/HKCC.hive
//   registry/HKU/<SID>.hive        one user's hive (HKEY_USERS\<SID>)
//   desktop/<session>/script       answers of that session's dialogs
//   desktop/<session>/log          what that session's dialogs were given
//   events/<uid>/                  the user's named events
//
// The folder is named by the environment variable ZTP_MACHINE_FOLDER, so
// child processes see the same machine. Without it the machine has an empty
// registry that cannot be written and a desktop whose dialogs are closed at
// once.
#pragma once

#include <string>

namespace ztp_platform {

// The machine folder, or empty when none is set.
std::string MachineFolder();
// Sets (or, empty, clears) the machine folder for this process and the
// processes it starts; the folder is made when missing. False when it
// cannot be made.
bool SetMachineFolder(const std::string& path);

}  // namespace ztp_platform
