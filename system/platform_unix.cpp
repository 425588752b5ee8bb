// What the POSIX layer does on a POSIX system other than Linux, with the
// calls that POSIX gives: no rename there makes sure of what it replaces
// (the caller looks just before a plain rename), and a folder is listed
// through a stream of its own.
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <new>
#include <string_view>

#include "platform_posix.h"

namespace sys {

int renamenoreplace(int, const char*, const char*) {
  errno = ENOSYS;
  return -1;
}

int renameexchange(int, const char*, const char*) {
  errno = ENOSYS;
  return -1;
}

namespace {

filekind typekind([[maybe_unused]] const struct dirent& e) {
#ifdef DT_UNKNOWN
  switch (e.d_type) {
    case DT_REG: return filekind::file;
    case DT_DIR: return filekind::folder;
    case DT_LNK: return filekind::link;
    case DT_UNKNOWN: return filekind::unknown;
    default: return filekind::other;
  }
#else
  return filekind::unknown;
#endif
}

}  // namespace

// Each listing has a stream of its own, which readdir reads on any thread.
// The stream is made on a copy of the descriptor, which closedir closes.
// The copy shares the folder's place: the stream starts from the folder's
// start, so that a listing tried again after a failed one misses nothing.
int readfolder(int fd, std::vector<direntry>& entries) {
  int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (copy < 0) return 1;
  DIR* d = ::fdopendir(copy);
  if (d == nullptr) {
    int err = errno;
    ::close(copy);
    // Short of memory for the stream, the listing fails as the entries'
    // own allocations would.
    if (err == ENOMEM) throw std::bad_alloc();
    errno = err;
    return 1;
  }
  ::rewinddir(d);
  int failed = 0;
  for (;;) {
    errno = 0;
    const struct dirent* e = ::readdir(d);
    if (e == nullptr) {
      failed = errno == 0 ? 0 : 1;
      break;
    }
    std::string_view name = e->d_name;
    if (name == "." || name == "..") continue;
    entries.push_back({std::string(name), typekind(*e), static_cast<std::uint64_t>(e->d_ino)});
  }
  int err = errno;
  ::closedir(d);
  errno = err;
  return failed;
}

}  // namespace sys

// No portable call tells a file system's kind.
bool inmemory(int) { return false; }
