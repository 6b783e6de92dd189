// Folders that belong to the user alone: no other user can create them
// first (to take the name and deny the service) or plant files or links in
// them. The named events and the temporary path live in them.
#pragma once

#include <string>

namespace ztp_platform {

// True when path is (or, missing, is now created as) a real folder, not a
// link, owned by this user with no access for group or others.
bool EnsurePrivateFolder(const std::string& path);

// The folder of the named events' files, the same for every process of the
// user on this machine: with a machine folder (ztp_platform_machine.h),
// "events/UID" in it, so that machines do not see each other's events;
// otherwise "ztp-events" in the user's runtime folder (/run/user/UID) where
// there is one, else in the .cache folder of the user's home. Empty when
// none is usable.
std::string EventFolder();

// The user's temporary folder: "ztp-UID" in $TMPDIR (or /tmp). When another
// user holds that name, a private folder of this process with an
// unpredictable name takes its place. Empty when none can be made.
std::string UserTempFolder();

}  // namespace ztp_platform
