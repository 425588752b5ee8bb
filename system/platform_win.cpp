// The service layer on Windows: the C runtime's low-level file calls and a
// few Win32 calls for replacing the text command file. Names are UTF-8
// inside the programs and reach the system through its wide-character
// calls, so that a name in any script opens, whatever the ANSI code page.
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#define NOMINMAX
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#include <shellapi.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

#include "platform.h"

namespace {

// UTF-8 to the system's UTF-16. A name is never long enough to overflow an
// int; bytes that are not UTF-8 become U+FFFD and so name no file.
std::wstring wide(const std::string& s, UINT page = CP_UTF8) {
  if (s.empty()) return {};
  int n = ::MultiByteToWideChar(page, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
  std::wstring w(static_cast<std::size_t>(n), L'\0');
  ::MultiByteToWideChar(page, 0, s.data(), static_cast<int>(s.size()), w.data(), n);
  return w;
}

std::string utf8(const wchar_t* w, std::size_t len) {
  if (len == 0) return {};
  int n = ::WideCharToMultiByte(CP_UTF8, 0, w, static_cast<int>(len), nullptr, 0, nullptr, nullptr);
  std::string s(static_cast<std::size_t>(n), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, w, static_cast<int>(len), s.data(), n, nullptr, nullptr);
  return s;
}

std::string utf8(const std::wstring& w) { return utf8(w.data(), w.size()); }

bool isutf8(const std::string& s) {
  return s.empty() || ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, s.data(),
                                            static_cast<int>(s.size()), nullptr, 0) > 0;
}

HANDLE handleof(int fd) { return reinterpret_cast<HANDLE>(::_get_osfhandle(fd)); }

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
  std::wstring wpath = wide(path);
  DWORD attrs = ::GetFileAttributesW(wpath.c_str());
  if (attrs == INVALID_FILE_ATTRIBUTES || !(attrs & FILE_ATTRIBUTE_REPARSE_POINT)) return path;
  HANDLE h = ::CreateFileW(wpath.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return path;
  std::wstring final(MAX_PATH, L'\0');
  DWORD n = ::GetFinalPathNameByHandleW(h, final.data(), static_cast<DWORD>(final.size()),
                                        FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
  if (n >= final.size()) {
    final.resize(n);
    n = ::GetFinalPathNameByHandleW(h, final.data(), static_cast<DWORD>(final.size()),
                                    FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
  }
  ::CloseHandle(h);
  if (n == 0 || n >= final.size()) return path;
  final.resize(n);
  return utf8(final);
}

// Creates a new, empty file beside `out` in `dir` for writing bytes as they
// are, named as its temporary file: its descriptor, or -1 with `temp` left
// empty. Open, it cannot be removed by another run, which tells a run's own
// from one that a run ended without a word left behind.
int maketemp(const std::string& dir, std::string_view stem, std::string& temp) {
  static std::atomic<unsigned> serial{0};  // runs at once take names of their own
  std::string prefix = dir;
  if (!prefix.empty() && !isslash(prefix.back()) && prefix.back() != ':') prefix += '\\';
  for (int tries = 0; tries < 100; tries++) {
    std::string tag(serialsize, '0');
    for (unsigned v = ::GetCurrentProcessId() * 7919u + serial++; char& c : tag) {
      c = serialletters[v % serialletters.size()];
      v /= static_cast<unsigned>(serialletters.size());
    }
    std::string name = prefix;
    name += stem;
    name += tag;
    int fd = ::_wopen(wide(name).c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY, _S_IREAD | _S_IWRITE);
    if (fd >= 0) {
      temp = name;
      return fd;
    }
    if (errno != EEXIST) break;
  }
  return -1;
}

// The last part of a path.
std::string basename(const std::string& path) {
  std::size_t cut = path.size();
  while (cut > 0 && !isslash(path[cut - 1]) && path[cut - 1] != ':') cut--;
  return path.substr(cut);
}

// What Ctrl-C, Ctrl-Break or the closing of the console undoes for each run
// in flight: a temporary file to remove (closed first, as Windows removes
// no open file), or a report or a text written in place to empty. The
// console's handler runs on a thread of its own; each run takes a slot.
struct cleanup {
  std::atomic<bool> busy{false};
  std::atomic<const char*> temp{nullptr};
  std::atomic<int> fd{-1};
};
std::array<cleanup, cleanupslots> cleanups;
std::atomic<bool> handling{false};
std::atomic<bool> graceful{false};
std::atomic<int> stopsig{0};

HANDLE logsem = nullptr;  // the log's wake-up, released by a stop's handler too

// The first Ctrl-C or Ctrl-Break only asks the run to stop; a second one
// ends it as any other event does.
BOOL WINAPI ending(DWORD event) {
  int none = 0;
  if (graceful.load() && (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT) &&
      stopsig.compare_exchange_strong(none, static_cast<int>(event) + 1)) {
    if (logsem != nullptr) ::ReleaseSemaphore(logsem, 1, nullptr);
    return TRUE;
  }
  for (cleanup& h : cleanups) {
    int fd = h.fd.load();
    if (const char* name = h.temp.load(); name != nullptr) {
      if (fd >= 0) ::_close(fd);
      ::DeleteFileW(wide(name).c_str());
    } else if (fd >= 0) {
      ::_chsize_s(fd, 0);
    }
  }
  return FALSE;  // and the program ends as it would have
}

// A slot of its own for a run that holds the temporary file `temp` (open as
// `fd`) or the file `fd` written in place; -1 when every slot is taken.
int takecleanup(const char* temp, int fd) {
  if (!handling.exchange(true)) ::SetConsoleCtrlHandler(ending, TRUE);
  for (std::size_t i = 0; i < cleanups.size(); i++) {
    if (cleanups[i].busy.exchange(true)) continue;
    cleanups[i].temp = temp;
    cleanups[i].fd = fd;
    return static_cast<int>(i);
  }
  return -1;
}

cleanup* cleanupat(int slot) { return slot >= 0 ? &cleanups[static_cast<std::size_t>(slot)] : nullptr; }

void freecleanup(int& slot) {
  if (cleanup* h = cleanupat(slot)) {
    h->temp = nullptr;
    h->fd = -1;
    h->busy = false;
  }
  slot = -1;
}

// Opens `path` to be written in place from its start, bytes as they are.
int inplace(textfile& tf, const std::string& path) {
  tf.target = path;
  tf.fd = ::_wopen(wide(path).c_str(), _O_WRONLY | _O_TRUNC | _O_BINARY);
  if (tf.fd < 0) return 1;
  tf.slot = takecleanup(nullptr, tf.fd);
  return 0;
}

// No file system holds a name part longer than 255 characters, so such a
// name could never be created; wine reports it as merely missing.
bool creatable(const std::wstring& path) {
  std::size_t part = 0;
  for (wchar_t c : path) {
    part = c == L'\\' || c == L'/' ? 0 : part + 1;
    if (part > 255) return false;
  }
  return true;
}

// The handle is an open disk file that is not a folder: `info` says which.
bool diskfile(HANDLE h, BY_HANDLE_FILE_INFORMATION& info) {
  return h != INVALID_HANDLE_VALUE && ::GetFileType(h) == FILE_TYPE_DISK &&
         ::GetFileInformationByHandle(h, &info) && !(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
}

// One line typed at the console, read as UTF-16 so that letters beyond the
// console's code page arrive whole; the characters after the line end wait
// for the next call. Ctrl+Z at the start of a line is the end of input, as
// the C runtime reads it.
std::optional<std::string> conline(HANDLE in) {
  static std::wstring pending;
  std::wstring line;
  bool ended = false;
  for (;;) {
    std::size_t end = pending.find(L'\n');
    if (end != std::wstring::npos) {
      line += pending.substr(0, end);
      pending.erase(0, end + 1);
      break;
    }
    line += pending;
    pending.clear();
    wchar_t buf[256];
    DWORD got = 0;
    if (!::ReadConsoleW(in, buf, 256, &got, nullptr) || got == 0) {
      ended = true;
      break;
    }
    pending.assign(buf, got);
  }
  if (!line.empty() && line.front() == L'\x1A') return std::nullopt;
  if (ended && line.empty()) return std::nullopt;
  if (!line.empty() && line.back() == L'\r') line.pop_back();
  return utf8(line);
}

// A standard descriptor without a handle is opened on NUL, so that no
// file of the program stands in for it. The C runtime keeps descriptors 0
// to 2 for them even then, so NUL is put in place by _dup2.
void openstandard() {
  for (int fd = 0; fd < 3; fd++) {
    if (::_get_osfhandle(fd) >= 0) continue;
    int nul = ::_wopen(L"NUL", fd == 0 ? _O_RDONLY : _O_WRONLY);
    if (nul < 0 || nul == fd) continue;
    ::_dup2(nul, fd);
    ::_close(nul);
  }
}

}  // namespace

// The wide command line, split by the rules the C runtime uses too, in
// UTF-8: the ANSI arguments the C runtime passes to main lose every letter
// outside the ANSI code page. The strings live as long as the program.
void startprogram(int& argc, char**& argv) {
  openstandard();
  static std::vector<std::string> args;
  static std::vector<char*> ptrs;
  int n = 0;
  wchar_t** w = ::CommandLineToArgvW(::GetCommandLineW(), &n);
  if (w == nullptr) return;
  for (int i = 0; i < n; i++) args.push_back(utf8(w[i], std::wcslen(w[i])));
  ::LocalFree(w);
  for (auto& a : args) ptrs.push_back(a.data());
  ptrs.push_back(nullptr);
  argc = n;
  argv = ptrs.data();
}

int openin(const std::string& name) { return ::_wopen(wide(name).c_str(), _O_RDONLY | _O_BINARY); }

// Volume serial number and file index name one file whatever the path; the
// handle of `name` is opened with no access rights, so that no sharing mode
// and no permission refuses it, and links are followed.
bool samefile(int fd, const std::string& name) {
  BY_HANDLE_FILE_INFORMATION open, named;
  if (!diskfile(handleof(fd), open)) return false;
  HANDLE h = ::CreateFileW(wide(name).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  bool same = diskfile(h, named) && open.dwVolumeSerialNumber == named.dwVolumeSerialNumber &&
              open.nFileIndexHigh == named.nFileIndexHigh && open.nFileIndexLow == named.nFileIndexLow;
  ::CloseHandle(h);
  return same;
}

long readsome(int fd, std::uint8_t* to, std::size_t n) {
  return ::_read(fd, to, static_cast<unsigned>(n < INT_MAX ? n : INT_MAX));
}

void closein(int fd) { ::_close(fd); }

// Standard output stays in the C runtime's text mode: messages end their
// lines as Windows programs do.
int conwrite(std::string_view text) { return noteconsole(writeall(1, text)); }

int conwritelines(std::string_view text) { return conwrite(text); }

int errwrite(std::string_view text) { return writeall(2, text); }

// Typed at the console, a line arrives in UTF-16. Sent from a file or a
// pipe it is bytes: UTF-8 when they are UTF-8, otherwise in the ANSI code
// page, as the programs took such names before they read UTF-8.
std::optional<std::string> conread() {
  HANDLE in = ::GetStdHandle(STD_INPUT_HANDLE);
  DWORD mode;
  if (in != nullptr && in != INVALID_HANDLE_VALUE && ::GetConsoleMode(in, &mode)) return conline(in);
  std::optional<std::string> line = inputline();
  if (!line || isutf8(*line)) return line;
  return utf8(wide(*line, CP_ACP));
}

int opendev(device& dev, const std::string& name) {
  dev.console = isconsole(name);
  dev.regular = false;
  dev.path = dev.console ? "CON" : isdevice(name, "NUL") ? "NUL" : name;
  // Created here, the file is this run's own to remove when no report is begun.
  dev.fd = dev.console ? -1 : ::_wopen(wide(dev.path).c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY, _S_IREAD | _S_IWRITE);
  dev.created = dev.fd >= 0;
  if (!dev.created) dev.fd = ::_wopen(wide(dev.path).c_str(), _O_WRONLY | _O_CREAT | _O_BINARY, _S_IREAD | _S_IWRITE);
  if (dev.fd < 0) return 1;
  dev.regular = ::GetFileType(handleof(dev.fd)) == FILE_TYPE_DISK;
  return 0;
}

int emptydev(device& dev) {
  if (!dev.regular) return 0;
  return ::_chsize_s(dev.fd, 0) == 0 ? 0 : 1;
}

int writedev(device& dev, std::string_view bytes) {
  int failed = writeall(dev.fd, bytes);
  return dev.console ? noteconsole(failed) : failed;
}

void guarddev(device& dev) {
  if (dev.regular && dev.slot < 0) dev.slot = takecleanup(nullptr, dev.fd);
}

int closedev(device& dev) {
  int fd = dev.fd;
  dev.fd = -1;
  freecleanup(dev.slot);
  if (fd < 0) return 0;
  return ::_close(fd) == 0 ? 0 : 1;
}

void dropdev(device& dev) {
  if (dev.fd >= 0) {
    emptydev(dev);
    closedev(dev);
  } else if (dev.regular) {
    // Closed already, by a close that failed: emptied by its name.
    HANDLE h = ::CreateFileW(wide(dev.path).c_str(), GENERIC_WRITE,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                             TRUNCATE_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h != INVALID_HANDLE_VALUE) ::CloseHandle(h);
  }
}

void undodev(device& dev) {
  closedev(dev);
  if (dev.created) ::_wunlink(wide(dev.path).c_str());
  dev.created = false;
}

// CON opens only where there is a console, as a character device; NUL is a
// character device too, so only a console handle counts otherwise (the
// handle CON gives is no console handle to GetConsoleMode under wine).
bool isterminal(const device& dev) {
  DWORD mode;
  return (dev.console && ::_isatty(dev.fd) != 0) || ::GetConsoleMode(handleof(dev.fd), &mode);
}

void stopgently() {
  if (logsem == nullptr) logsem = ::CreateSemaphoreW(nullptr, 0, LONG_MAX, nullptr);
  graceful = true;
  if (!handling.exchange(true)) ::SetConsoleCtrlHandler(ending, TRUE);
}

void wakelog() {
  if (logsem != nullptr) ::ReleaseSemaphore(logsem, 1, nullptr);
}

void waitlog(int ms) {
  if (logsem != nullptr) ::WaitForSingleObject(logsem, ms < 0 ? INFINITE : static_cast<DWORD>(ms));
}

int stopasked() { return stopsig.load(); }

// The console's events reach a thread of their own on Windows.
void quietthread() {}

int opentext(textfile& tf, const std::string& name, stemfor stem) {
  tf.replace = true;
  tf.rules = nullptr;
  tf.kept = 0;
  tf.target = followlinks(name);
  tf.temp.clear();
  tf.fd = -1;
  tf.borrowed = false;
  std::wstring target = wide(tf.target);
  // The file standard output writes to cannot be replaced while it is open,
  // and may be shared for reading only, which refuses a second writer: the
  // text goes through standard output, and the message after it.
  if (samefile(1, tf.target)) {
    tf.fd = 1;
    tf.borrowed = true;
    return 0;
  }
  // Opening the target as it is tells a device from a disk file, and makes
  // sure an existing file is one that could be written in place.
  HANDLE h = ::CreateFileW(target.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  bool exists = h != INVALID_HANDLE_VALUE;
  DWORD attrs = 0;
  if (exists) {
    if (::GetFileType(h) != FILE_TYPE_DISK) {
      // A device or a pipe cannot be replaced: it is written in place.
      tf.fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(h), 0);
      if (tf.fd < 0) ::CloseHandle(h);
      return tf.fd < 0 ? 1 : 0;
    }
    ::CloseHandle(h);
    // A read-only file refuses writing even to a user whom the file system
    // would let through (wine run by root).
    attrs = ::GetFileAttributesW(target.c_str());
    if (attrs == INVALID_FILE_ATTRIBUTES || (attrs & FILE_ATTRIBUTE_READONLY)) return 1;
  } else if (::GetLastError() != ERROR_FILE_NOT_FOUND || !creatable(target)) {
    return 1;
  }
  tf.fd = maketemp(dirof(tf.target), stem(basename(tf.target)), tf.temp);
  // Where no new file may be made beside it, a writable file is rewritten.
  if (tf.fd < 0) return exists ? inplace(tf, tf.target) : 1;
  tf.slot = takecleanup(tf.temp.c_str(), tf.fd);
  // The new file carries on the visibility of the one it replaces.
  DWORD keep = attrs & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM);
  if (keep != 0 && !::SetFileAttributesW(wide(tf.temp).c_str(), keep)) {
    droptext(tf);
    return 1;
  }
  return 0;
}

// The text holds its CR LF line ends already. Standard output stays in text
// mode for the messages, so it takes the text in binary mode.
int writetext(textfile& tf, std::string_view text) {
  int mode = tf.borrowed ? ::_setmode(tf.fd, _O_BINARY) : -1;
  int failed = writeall(tf.fd, text);
  if (mode != -1) ::_setmode(tf.fd, mode);
  return failed;
}

// The descriptor is let go before it is closed, so that the console's
// handler closes or empties no file that takes its number; a temporary
// file's name stays held until the file is renamed or removed.
void forgetfd(textfile& tf) {
  if (cleanup* h = cleanupat(tf.slot)) h->fd = -1;
}

int closetext(textfile& tf) {
  int fd = tf.fd;
  tf.fd = -1;
  if (tf.borrowed) return 0;
  forgetfd(tf);
  if (::_close(fd) != 0) {
    if (!tf.temp.empty()) ::DeleteFileW(wide(tf.temp).c_str());
    freecleanup(tf.slot);
    return 1;
  }
  if (tf.temp.empty()) {
    freecleanup(tf.slot);
    return 0;
  }
  std::wstring temp = wide(tf.temp);
  bool replace = tf.replace;
  // No exchange here: what stands in the target's place is judged by the
  // look just before the rename.
  if (tf.rules != nullptr && tf.rules->judge != nullptr) {
    fileinfo info;
    examineat(-1, tf.target, info);
    tf.kept = info.kind == filekind::none ? 0 : tf.rules->judge(tf.rules->ctx, -1, tf.target, info);
    replace = info.kind != filekind::none && tf.kept == 0;
  }
  bool moved = tf.kept == 0 &&
               ::MoveFileExW(temp.c_str(), wide(tf.target).c_str(), replace ? MOVEFILE_REPLACE_EXISTING : 0);
  if (!moved) {
    DWORD err = ::GetLastError();
    if (tf.kept == 0 && !replace && (err == ERROR_ALREADY_EXISTS || err == ERROR_FILE_EXISTS)) tf.kept = 1;
    tf.appeared = tf.kept != 0;
    ::DeleteFileW(temp.c_str());
  }
  freecleanup(tf.slot);
  return moved ? 0 : 1;
}

void droptext(textfile& tf) {
  forgetfd(tf);
  if (tf.fd >= 0 && !tf.borrowed) ::_close(tf.fd);
  tf.fd = -1;
  if (!tf.temp.empty()) ::DeleteFileW(wide(tf.temp).c_str());
  freecleanup(tf.slot);
}

filekind kindof(const std::string& name, bool follow) {
  DWORD attrs = ::GetFileAttributesW(wide(name).c_str());
  if (attrs == INVALID_FILE_ATTRIBUTES) {
    DWORD err = ::GetLastError();
    bool missing = err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND || err == ERROR_INVALID_NAME ||
                   err == ERROR_BAD_NETPATH || err == ERROR_BAD_PATHNAME || err == ERROR_INVALID_DRIVE;
    return missing ? filekind::none : filekind::unknown;
  }
  if ((attrs & FILE_ATTRIBUTE_REPARSE_POINT) && !follow) return filekind::link;
  if (attrs & FILE_ATTRIBUTE_DIRECTORY) return filekind::folder;
  if (attrs & FILE_ATTRIBUTE_DEVICE) return filekind::other;
  return filekind::file;
}

namespace {

int listfolder(const std::string& dir, std::vector<std::pair<std::string, filekind>>& entries) {
  std::string pattern = dir;
  if (!pattern.empty() && !isslash(pattern.back()) && pattern.back() != ':') pattern += '\\';
  pattern += '*';
  WIN32_FIND_DATAW fd;
  HANDLE h = ::FindFirstFileW(wide(pattern).c_str(), &fd);
  if (h == INVALID_HANDLE_VALUE) return ::GetLastError() == ERROR_FILE_NOT_FOUND ? 0 : 1;
  do {
    std::string name = utf8(fd.cFileName, std::wcslen(fd.cFileName));
    if (name == "." || name == "..") continue;
    filekind k = filekind::file;
    if (fd.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)
      k = filekind::link;
    else if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
      k = filekind::folder;
    entries.emplace_back(std::move(name), k);
  } while (::FindNextFileW(h, &fd));
  bool failed = ::GetLastError() != ERROR_NO_MORE_FILES;
  ::FindClose(h);
  return failed ? 1 : 0;
}

}  // namespace

bool makefolder(const std::string& dir) {
  return ::CreateDirectoryW(wide(dir).c_str(), nullptr) || ::GetLastError() == ERROR_ALREADY_EXISTS;
}

namespace {

std::string realfolder(const std::string& dir) {
  std::wstring name = wide(dir.empty() ? "." : dir);
  DWORD need = ::GetFullPathNameW(name.c_str(), 0, nullptr, nullptr);
  if (need == 0) return "";
  std::wstring full(need, L'\0');
  DWORD got = ::GetFullPathNameW(name.c_str(), need, full.data(), nullptr);
  if (got == 0 || got >= need) return "";
  full.resize(got);
  std::string path = utf8(full);
  return kindof(path, true) == filekind::folder ? path : "";
}

}  // namespace

bool errterminal() { return ::_isatty(2) != 0; }

bool outterminal() { return ::_isatty(1) != 0; }

// A console program on Windows has no signal to end by: its status says it.
void endbysignal() {}

// A thread's stack is reserved, not committed, on Windows: its size costs
// nothing until it is used.
void threadstacks(std::size_t) {}

// Windows has no calls relative to an open folder: a folder of the folder
// mode is held by its path. What the folder mode cannot have here: a folder
// replaced by a link while the run goes on is followed by the paths made
// from it.
namespace {

struct folder {
  std::string path;
};

// A folder's handle is a number of its own, above every descriptor the C
// runtime gives (it has at most 8,192), so that a folder's handle is never
// taken for a file's descriptor nor a file's for a folder's.
constexpr int firstfolder = 1 << 24;

std::mutex foldertable;
std::vector<std::optional<folder>> folders;  // by handle less firstfolder; nothing where free

// The folder of the handle `h`: nothing when `h` is none held.
std::optional<folder> folderof(int h) {
  std::lock_guard<std::mutex> hold(foldertable);
  if (h < firstfolder || static_cast<std::size_t>(h - firstfolder) >= folders.size()) return std::nullopt;
  return folders[static_cast<std::size_t>(h - firstfolder)];
}

int holdfolder(std::string path) {
  std::lock_guard<std::mutex> hold(foldertable);
  std::size_t i = 0;
  while (i < folders.size() && folders[i].has_value()) i++;
  if (i == folders.size()) folders.emplace_back();
  folders[i] = folder{std::move(path)};
  return firstfolder + static_cast<int>(i);
}

// The path of `name` in the folder `dirfd` (-1: `name` is a path); the
// folder itself for an empty name. Nothing, with errno EBADF, when `dirfd`
// is no folder held: never a name taken from the current folder instead.
std::optional<std::string> pathat(int dirfd, const std::string& name) {
  if (dirfd < 0) return name;
  std::optional<folder> f = folderof(dirfd);
  if (!f) {
    errno = EBADF;
    return std::nullopt;
  }
  const std::string& dir = f->path;
  if (name.empty()) return dir;
  return dir.empty() || isslash(dir.back()) || dir.back() == ':' ? dir + name : dir + "\\" + name;
}

std::int64_t nanoseconds(const FILETIME& t) {
  auto ticks = static_cast<std::int64_t>((static_cast<std::uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime);
  return ticks * 100;
}

// What the open file `fd` is, asked of its handle: 0, or 1 when it cannot
// be examined (kind unknown).
int examinefd(int fd, fileinfo& info) {
  info = {};
  HANDLE h = handleof(fd);
  if (h == INVALID_HANDLE_VALUE) {
    info.kind = filekind::unknown;
    errno = EBADF;
    return 1;
  }
  if (::GetFileType(h) != FILE_TYPE_DISK) {
    info.kind = filekind::other;
    return 0;
  }
  BY_HANDLE_FILE_INFORMATION data;
  if (!::GetFileInformationByHandle(h, &data)) {
    info.kind = filekind::unknown;
    return 1;
  }
  info.kind = data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY ? filekind::folder : filekind::file;
  info.size = static_cast<long long>((static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow);
  info.mtime = nanoseconds(data.ftLastWriteTime);
  info.dev = data.dwVolumeSerialNumber;
  info.ino = (static_cast<std::uint64_t>(data.nFileIndexHigh) << 32) | data.nFileIndexLow;
  return 0;
}

}  // namespace

int openfolder(int dirfd, const std::string& name, bool follow) {
  std::optional<std::string> path = pathat(dirfd, name);
  if (!path) return -1;
  DWORD attrs = ::GetFileAttributesW(wide(*path).c_str());
  if (attrs == INVALID_FILE_ATTRIBUTES) {
    errno = ENOENT;
    return -1;
  }
  if (!(attrs & FILE_ATTRIBUTE_DIRECTORY) || (!follow && (attrs & FILE_ATTRIBUTE_REPARSE_POINT))) {
    errno = ENOTDIR;
    return -1;
  }
  return holdfolder(std::move(*path));
}

// A folder's path without its last part: ".." added would grow the path
// with every move up and down.
int openparent(int fd) {
  std::optional<folder> f = folderof(fd);
  if (!f) {
    errno = EBADF;
    return -1;
  }
  const std::string& path = f->path;
  std::string up = parentof(path);
  return openfolder(-1, up.empty() || up == path ? path + "\\.." : up, true);
}

void closefolder(int fd) {
  std::lock_guard<std::mutex> hold(foldertable);
  if (fd >= firstfolder && static_cast<std::size_t>(fd - firstfolder) < folders.size())
    folders[static_cast<std::size_t>(fd - firstfolder)].reset();
}

int makefolderat(int dirfd, const std::string& name) {
  std::optional<std::string> path = pathat(dirfd, name);
  if (!path) return 1;
  if (::CreateDirectoryW(wide(*path).c_str(), nullptr)) return 0;
  return kindof(*path, false) == filekind::folder ? 0 : 1;
}

int listfolderat(int fd, std::vector<direntry>& entries) {
  std::optional<folder> f = folderof(fd);
  if (!f) {
    errno = ENOTDIR;
    return 1;
  }
  std::vector<std::pair<std::string, filekind>> found;
  if (listfolder(f->path, found) != 0) return 1;
  for (auto& [name, kind] : found) entries.push_back({std::move(name), kind, 0});
  return 0;
}

// An empty name with a descriptor that is no folder's handle examines that
// open file.
int examineat(int dirfd, const std::string& name, fileinfo& info, bool follow) {
  info = {};
  if (name.empty() && dirfd >= 0 && dirfd < firstfolder) return examinefd(dirfd, info);
  std::optional<std::string> path = pathat(dirfd, name);
  if (!path) {
    info.kind = filekind::unknown;
    return 1;
  }
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!::GetFileAttributesExW(wide(*path).c_str(), GetFileExInfoStandard, &data)) {
    info.kind = kindof(*path, follow);
    return info.kind == filekind::unknown ? 1 : 0;
  }
  info.kind = kindof(*path, follow);
  info.size = static_cast<long long>((static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow);
  info.mtime = nanoseconds(data.ftLastWriteTime);
  return 0;
}

int openinat(int dirfd, const std::string& name, fileinfo& info, bool follow) {
  std::optional<std::string> path = pathat(dirfd, name);
  if (!path) {
    info = {};
    info.kind = filekind::unknown;
    return -1;
  }
  examineat(-1, *path, info, follow);
  if (info.kind != filekind::file) {
    errno = 0;
    return -1;
  }
  return ::_wopen(wide(*path).c_str(), _O_RDONLY | _O_BINARY);
}

int opentextat(textfile& tf, const outspot& spot) {
  tf.temp.clear();
  tf.fd = -1;
  tf.borrowed = false;
  tf.dirfd = -1;
  tf.replace = spot.replace;
  tf.appeared = false;
  tf.kept = 0;
  tf.rules = spot.rules;
  std::optional<std::string> dir = pathat(spot.dirfd, "");
  std::optional<std::string> target = pathat(spot.dirfd, spot.name);
  if (!dir || !target) return 1;
  tf.target = std::move(*target);
  for (const std::string& left : spot.leftovers) removeleftover(spot.dirfd, left, spot.rules);
  tf.fd = maketemp(*dir, spot.stem, tf.temp);
  if (tf.fd < 0) return spot.keepmode ? inplace(tf, tf.target) : 1;
  tf.slot = takecleanup(tf.temp.c_str(), tf.fd);
  return 0;
}

// No lock is taken here: a live run's temporary file is open, and a file
// open without leave to delete it cannot be removed. The rules look at the
// file opened; the name is then removed, which a file put in its place
// meanwhile would not escape.
void removeleftover(int dirfd, const std::string& name, const placerules* rules) {
  std::optional<std::string> path = pathat(dirfd, name);
  fileinfo info;
  if (!path || examineat(-1, *path, info) != 0 || info.kind != filekind::file) return;
  int fd = ::_wopen(wide(*path).c_str(), _O_RDONLY | _O_BINARY);
  if (fd < 0) return;
  bool may = rules == nullptr || rules->removable == nullptr || rules->removable(rules->ctx, fd, info);
  ::_close(fd);
  if (may) ::DeleteFileW(wide(*path).c_str());
}


// Windows tells no folder's number to these calls: its path, resolved, in
// one letter case.
std::string folderkey(std::uint64_t, std::uint64_t, const std::string& path) {
  std::string key = realfolder(path);
  if (key.empty()) key = path;
  for (char& c : key) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c == '/') c = '\\';
  }
  return key;
}

int comparenames(std::string_view a, std::string_view b) {
  auto lower = [](unsigned char c) { return c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c; };
  for (std::size_t i = 0; i < a.size() && i < b.size(); i++)
    if (int d = lower(static_cast<unsigned char>(a[i])) - lower(static_cast<unsigned char>(b[i])); d != 0) return d;
  return a.size() < b.size() ? -1 : a.size() > b.size() ? 1 : 0;
}

std::size_t namehash(std::string_view name) {
  std::string lower(name);
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return std::hash<std::string>()(lower);
}

bool outoffds() { return errno == EMFILE || errno == ENFILE; }

// A name of up to 255 UTF-16 units, as NTFS and FAT take.
bool nametoolong(int, const std::string& name) { return wide(name).size() > 255; }

// Links are not resolved here: a NAME that is one counts as a file of its own.
std::string resolvedpath(const std::string&) { return ""; }

void pausebriefly() { ::Sleep(2); }

long fdlimit() { return 2048; }

bool inmemory(int) { return false; }

void heapstep(std::size_t) {}

// The folders' handles here are this layer's own table (above), which
// grows as it goes.
void descriptorroom(long) {}
