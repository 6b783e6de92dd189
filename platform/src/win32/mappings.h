// File mappings as kernel objects, for the process services: a mapping's
// descriptor is a memfd, which a child process takes over.
#pragma once

#include <memory>

#include "win32/handles.h"

namespace ztp_platform {

// A mapping object over a descriptor this process was given, when the
// descriptor is a mapping's memory (it then owns it); null otherwise.
std::shared_ptr<KernelObject> AdoptMappingDescriptor(int fd);

}  // namespace ztp_platform
