// What the POSIX layer takes from Linux: the renames that make sure of what
// they replace, the listing read straight from the folder's descriptor, and
// the file systems held in memory.
#ifndef __linux__
#error "platform_linux.cpp uses calls that only Linux has: other POSIX systems build platform_unix.cpp"
#endif

#include <dirent.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <stdio.h>
#include <sys/vfs.h>
#include <unistd.h>

// The calls' wrappers come from glibc (getdents64 since 2.30).
#if !defined(__GLIBC__) || __GLIBC__ < 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ < 30)
#error "platform_linux.cpp needs glibc 2.30 or later (getdents64, renameat2): with another C library configure with -DCMDTOOLS_PORTABLE_POSIX=ON"
#endif

#include <array>
#include <cerrno>
#include <cstddef>
#include <string_view>

#include "platform_posix.h"

namespace sys {

int renamenoreplace(int dir, const char* from, const char* to) {
  return ::renameat2(dir, from, dir, to, RENAME_NOREPLACE);
}

int renameexchange(int dir, const char* a, const char* b) { return ::renameat2(dir, a, dir, b, RENAME_EXCHANGE); }

filekind typekind(unsigned char type) {
  switch (type) {
    case DT_REG: return filekind::file;
    case DT_DIR: return filekind::folder;
    case DT_LNK: return filekind::link;
    case DT_UNKNOWN: return filekind::unknown;
    default: return filekind::other;
  }
}

int readfolder(int fd, std::vector<direntry>& entries) {
  // Read straight from the folder's descriptor into a buffer of its own:
  // no stream to allocate, no descriptor to duplicate. From the start: a
  // listing tried again after a failed one, on the same descriptor, must
  // not miss what the failed one had read.
  if (::lseek(fd, 0, SEEK_SET) < 0) return 1;
  alignas(8) std::array<char, 16384> buf;
  for (;;) {
    ssize_t n = ::getdents64(fd, buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return 1;
    if (n == 0) return 0;
    for (ssize_t at = 0; at < n;) {
      auto* e = reinterpret_cast<struct dirent64*>(buf.data() + at);
      at += e->d_reclen;
      std::string_view name = e->d_name;
      if (name == "." || name == "..") continue;
      entries.push_back({std::string(name), typekind(e->d_type), static_cast<std::uint64_t>(e->d_ino)});
    }
    // The listing stops only at an entry that does not fit: with room left
    // for the longest, it has given every entry, and the call that would
    // say so (slow on some file systems) is not made.
    constexpr std::size_t longest = offsetof(struct dirent64, d_name) + 256;
    if (static_cast<std::size_t>(n) + longest <= buf.size()) return 0;
  }
}

}  // namespace sys

bool inmemory(int fd) {
  struct statfs fs;
  if (fd < 0 || ::fstatfs(fd, &fs) != 0) return false;
  return fs.f_type == TMPFS_MAGIC || fs.f_type == RAMFS_MAGIC;
}
