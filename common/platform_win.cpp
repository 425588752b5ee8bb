// The service layer on Windows: the C runtime's low-level file calls and a
// few Win32 calls for replacing the text command file. Names are passed on
// in the ANSI code page, as the C runtime received them.
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#define NOMINMAX
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>

#include "platform.h"

namespace {

// Writes all of `bytes`, retrying short writes and interruptions. On a
// descriptor in text mode the C runtime stores each line feed as carriage
// return and line feed.
int writeall(int fd, std::string_view bytes) {
  constexpr std::size_t chunk = 1u << 20;
  while (!bytes.empty()) {
    auto want = static_cast<unsigned>(bytes.size() < chunk ? bytes.size() : chunk);
    int n = ::_write(fd, bytes.data(), want);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return 1;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return 0;
}

bool isslash(char c) { return c == '\\' || c == '/'; }

// The folder part of a path, in a form the file calls accept: "." for a
// bare name, "C:" for "C:name", the root for "\name" or "C:\name".
std::string dirof(const std::string& path) {
  std::size_t cut = path.size();
  while (cut > 0 && !isslash(path[cut - 1])) cut--;
  std::size_t drive = path.size() >= 2 && path[1] == ':' ? 2 : 0;
  if (cut == 0) return drive ? path.substr(0, 2) : ".";
  std::size_t end = cut - 1;  // the separator before the name
  while (end > drive && isslash(path[end - 1])) end--;
  if (end == drive) return path.substr(0, drive + 1);  // keep the root's separator
  return path.substr(0, end);
}

// A link or junction stands for the file it names, so that the link itself
// stays in place when that file is replaced. A link whose file does not
// exist is left as it is.
std::string followlinks(const std::string& path) {
  DWORD attrs = ::GetFileAttributesA(path.c_str());
  if (attrs == INVALID_FILE_ATTRIBUTES || !(attrs & FILE_ATTRIBUTE_REPARSE_POINT)) return path;
  HANDLE h = ::CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return path;
  std::string final(MAX_PATH, '\0');
  DWORD n = ::GetFinalPathNameByHandleA(h, final.data(), static_cast<DWORD>(final.size()),
                                        FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
  if (n >= final.size()) {
    final.resize(n);
    n = ::GetFinalPathNameByHandleA(h, final.data(), static_cast<DWORD>(final.size()),
                                    FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
  }
  ::CloseHandle(h);
  if (n == 0 || n >= final.size()) return path;
  final.resize(n);
  return final;
}

// Creates a new, empty file in `dir` for writing bytes as they are: its
// descriptor, or -1 with `temp` left empty.
int maketemp(const std::string& dir, std::string& temp) {
  static unsigned serial = 0;
  std::string prefix = dir;
  if (!isslash(prefix.back()) && prefix.back() != ':') prefix += '\\';
  prefix += ".cmdmigr-" + std::to_string(::GetCurrentProcessId()) + "-";
  for (int tries = 0; tries < 100; tries++) {
    std::string name = prefix + std::to_string(::GetTickCount() % 100000) + "-" + std::to_string(serial++);
    int fd = ::_open(name.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY, _S_IREAD | _S_IWRITE);
    if (fd >= 0) {
      temp = name;
      return fd;
    }
    if (errno != EEXIST) break;
  }
  return -1;
}

}  // namespace

int openin(const std::string& name) { return ::_open(name.c_str(), _O_RDONLY | _O_BINARY); }

long readin(int fd, std::span<std::uint8_t> buf) {
  std::size_t got = 0;
  while (got < buf.size()) {
    std::size_t left = buf.size() - got;
    auto want = static_cast<unsigned>(left < INT_MAX ? left : INT_MAX);
    int n = ::_read(fd, buf.data() + got, want);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return -1;
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  return static_cast<long>(got);
}

void closein(int fd) { ::_close(fd); }

// Standard output stays in the C runtime's text mode: messages end their
// lines as Windows programs do.
void conwrite(std::string_view text) { writeall(1, text); }

int opendev(device& dev, const std::string& name) {
  dev.console = isconsole(name);
  const char* path = dev.console ? "CON" : isdevice(name, "NUL") ? "NUL" : name.c_str();
  dev.fd = ::_open(path, _O_WRONLY | _O_CREAT | _O_TRUNC | _O_BINARY, _S_IREAD | _S_IWRITE);
  return dev.fd < 0 ? 1 : 0;
}

int writedev(device& dev, std::string_view bytes) { return writeall(dev.fd, bytes); }

int closedev(device& dev) {
  int fd = dev.fd;
  dev.fd = -1;
  if (fd < 0) return 0;
  return ::_close(fd) == 0 ? 0 : 1;
}

int opentext(textfile& tf, const std::string& name) {
  tf.target = followlinks(name);
  tf.temp.clear();
  tf.fd = -1;
  // Opening the target as it is tells a device from a disk file, and makes
  // sure an existing file is one that could be written in place.
  HANDLE h = ::CreateFileA(tf.target.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                           nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  DWORD attrs = 0;
  if (h != INVALID_HANDLE_VALUE) {
    if (::GetFileType(h) != FILE_TYPE_DISK) {
      // A device or a pipe cannot be replaced: it is written in place.
      tf.fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(h), 0);
      if (tf.fd < 0) ::CloseHandle(h);
      return tf.fd < 0 ? 1 : 0;
    }
    ::CloseHandle(h);
    // A read-only file refuses writing even to a user whom the file system
    // would let through (wine run by root).
    attrs = ::GetFileAttributesA(tf.target.c_str());
    if (attrs == INVALID_FILE_ATTRIBUTES || (attrs & FILE_ATTRIBUTE_READONLY)) return 1;
  } else {
    DWORD err = ::GetLastError();
    if (err != ERROR_FILE_NOT_FOUND) return 1;
  }
  tf.fd = maketemp(dirof(tf.target), tf.temp);
  if (tf.fd < 0) return 1;
  // The new file carries on the visibility of the one it replaces.
  DWORD keep = attrs & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM);
  if (keep != 0 && !::SetFileAttributesA(tf.temp.c_str(), keep)) {
    droptext(tf);
    return 1;
  }
  return 0;
}

int writetext(textfile& tf, std::string_view text) { return writeall(tf.fd, text); }

int closetext(textfile& tf) {
  int fd = tf.fd;
  tf.fd = -1;
  if (::_close(fd) != 0) {
    if (!tf.temp.empty()) ::DeleteFileA(tf.temp.c_str());
    return 1;
  }
  if (tf.temp.empty()) return 0;
  if (!::MoveFileExA(tf.temp.c_str(), tf.target.c_str(), MOVEFILE_REPLACE_EXISTING)) {
    ::DeleteFileA(tf.temp.c_str());
    return 1;
  }
  return 0;
}

void droptext(textfile& tf) {
  if (tf.fd >= 0) ::_close(tf.fd);
  tf.fd = -1;
  if (!tf.temp.empty()) ::DeleteFileA(tf.temp.c_str());
}
