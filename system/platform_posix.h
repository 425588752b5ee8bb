// What the POSIX layer (platform_posix.cpp) takes from the system it is
// built for, where POSIX itself has no call for it or a slower one:
// platform_linux.cpp on Linux, platform_unix.cpp on every other POSIX
// system. Only the system layer includes this.
#pragma once

#include <vector>

#include "platform.h"

namespace sys {

// Renames `from` to `to` in the folder `dir` only when nothing has the name
// `to`, in one step: 0, or -1 with errno (EEXIST when something is there;
// EINVAL or ENOSYS where the system or the file system has no such rename,
// and the caller looks just before a plain rename).
int renamenoreplace(int dir, const char* from, const char* to);

// Exchanges the files named `a` and `b` in the folder `dir` in one step: 0,
// or -1 with errno (EINVAL or ENOSYS where there is no such rename).
int renameexchange(int dir, const char* a, const char* b);

// Appends the entries of the open folder `fd` (not "." and ".."), read from
// its start wherever its descriptor stands, to `entries`: their kind as the
// listing tells it, filekind::unknown where it does not (the caller
// examines those). 0, or 1 when the folder cannot be read, the reason in
// errno.
int readfolder(int fd, std::vector<direntry>& entries);

}  // namespace sys
