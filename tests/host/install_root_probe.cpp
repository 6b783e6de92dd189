// Asks GetInstallRoot from wherever it was started, and prints the answer
// (UTF-8, no newline). Its argument is the session-user flag. With
// ZTP_PROBE_SESSION_USER set, the active session's user is that uid.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "host/install_root.h"
#include "text/text_conv.h"
#include "wtsapi32.h"
#include "ztp_platform_sessions.h"

int main(int argc, char** argv) {
  if (const char* uid = std::getenv("ZTP_PROBE_SESSION_USER")) {
    ztp_platform::MachineModel model;
    model.sessions = {{0, WTSDisconnected, u"Services", false, 0},
                      {1, WTSActive, u"Console", true, static_cast<uint32_t>(std::atoi(uid))}};
    ztp_platform::SetMachineModel(model);
  }
  const bool sessionUser = argc > 1 && std::strcmp(argv[1], "1") == 0;
  std::fputs(WideStringToUtf8(GetInstallRoot(sessionUser)).c_str(), stdout);
  return 0;
}
