// The sessions and processes the platform reports. By default they are this
// machine's, read when asked: two sessions (0 of the services, no user,
// disconnected; 1 active, of the user who runs this process), and the
// processes of /proc with their owners and images, each in session 1 when
// its owner is that user and in session 0 otherwise.
//
// A test installs a model of its own instead: several sessions and users,
// processes that exist only in the model (their ids need not be real;
// waiting for them never ends), this process with another image name.
// Users are the machine's accounts, by uid.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "windef.h"

namespace ztp_platform {

struct ModelSession {
  DWORD id = 0;
  DWORD state = 0;  // WTS_CONNECTSTATE_CLASS
  std::u16string station;
  bool hasUser = false;
  uint32_t uid = 0;
};

struct ModelProcess {
  DWORD pid = 0;
  DWORD parentPid = 0;
  DWORD session = 0;
  uint32_t uid = 0;
  uint32_t gid = 0;
  std::u16string imagePath;
};

struct MachineModel {
  std::vector<ModelSession> sessions;
  std::vector<ModelProcess> processes;  // in the order enumerations list them
};

// This machine as it is now.
MachineModel ReadThisMachine();
// Replaces what the platform reports until UseThisMachine.
void SetMachineModel(const MachineModel& model);
void UseThisMachine();

// The handles this process's parent gave it (CreateProcessW's handle list),
// in the order of the list.
std::vector<HANDLE> InheritedHandles();

}  // namespace ztp_platform
