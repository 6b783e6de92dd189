// The process's temporary files (winbase.h: the files GetTempFileNameW made
// that were not moved, used to replace another or deleted since), for a
// program that removes them when a signal ends it. Up to 64 are followed at
// a time.
// ReplaceFileAt is ReplaceFileW's replacing step on paths of the machine,
// for programs that name files by their bytes.
#pragma once

#include <string>

namespace ztp_platform {

// Removes the temporary files left; safe in a signal handler.
void RemoveTemporaryFiles();

// Puts the file at replacement in target's place in one step (rename(2));
// a file that was at target leaves its permissions and, where the caller
// may give them, its owner and group to the file that takes its place.
// False, with errno, when it cannot.
bool ReplaceFileAt(const std::string& target, const std::string& replacement);

}  // namespace ztp_platform
