// Print jobs through the print command with the built driver module (the
// driver's *_jobs_test programs).
#pragma once

#include <string>

#include "tests/support/pdf_check.h"

namespace ztp_test {

// ztpprint on the job with the extra arguments (already quoted), standard
// error joined to the output; prefix goes before the command (a ulimit).
inline CommandResult Print(const std::string& job, const std::string& args, const std::string& prefix = "") {
  return RunCommand(prefix + "timeout 60 " + Quote(ZTP_PRINT_COMMAND) + " --driver " + Quote(ZTP_DRIVER_MODULE) +
                    " " + Quote(job) + " " + args + " 2>&1");
}

}  // namespace ztp_test
