// The few services of the operating system that the two programs use:
// reading the command file, the console, the report device and the text
// command file. Everything else in the programs is plain computation.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

// Opens a file read-only, bytes exactly as stored. -1 when it cannot be opened.
int openin(const std::string& name);

// Reads until `buf` is full or the file ends: the count of bytes that
// arrived, or -1 when a read failed.
long readin(int fd, std::span<std::uint8_t> buf);

void closein(int fd);

// Console output, written at once so that it keeps its order with a report
// sent to the console.
void conwrite(std::string_view text);

// One line from the console without its line end; an empty line at the end
// of input.
std::string conread();

// The report device: opened write-only, created or emptied, bytes exactly as
// written. CON and NUL (any letter case, with or without a colon) are the
// console and the null device.
struct device {
  int fd = -1;
  bool console = false;
};

// `name` is the device `dev` (upper case): any letter case, with or without
// a colon.
bool isdevice(std::string_view name, std::string_view dev);
bool isconsole(const std::string& name);
int opendev(device& dev, const std::string& name);  // 0, or 1 when it cannot be opened
int writedev(device& dev, std::string_view bytes);   // 0, or 1 when a write failed
int closedev(device& dev);                          // 0, or 1 when the close failed

// A text file written as a text stream of DOS stores it: every line feed
// becomes carriage return and line feed. A regular file is replaced only
// when the whole text has been stored; until then an existing file stays as
// it was, and on failure nothing of the new text is left behind.
struct textfile {
  int fd = -1;
  std::string target;  // the file that is replaced, links resolved
  std::string temp;    // the file being written, empty when written directly
};

int opentext(textfile& tf, const std::string& name);  // 0, or 1 when it cannot be created
int writetext(textfile& tf, std::string_view text);    // 0, or 1 when a write failed
int closetext(textfile& tf);                           // 0, or 1 when storing failed
void droptext(textfile& tf);                           // gives up, removing the partial file
