// The module's version block: the fixed file information that the
// file-version functions read from the module's ".ztp_version" section
// (winver.h). The module's version is 1.0.1.0. A program or library carries
// the block when it is linked with --undefined=ztp_module_version (the
// driver's module is).
#pragma once

#include "winver.h"

extern "C" const VS_FIXEDFILEINFO ztp_module_version;
