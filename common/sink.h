// Where a text goes: the console, the report device, the text command file
// or a string in memory. A run's output and its messages each have one, so
// that nothing but the run itself says where its bytes land.
#pragma once

#include <string>
#include <string_view>

struct device;
struct textfile;

struct sink {
  bool console = false;          // standard output
  device* dev = nullptr;         // the report device
  textfile* file = nullptr;      // the text command file
  std::string* mem = nullptr;    // a text kept in memory
};

inline sink consolesink() { return {true}; }
inline sink memsink(std::string& s) { return {false, nullptr, nullptr, &s}; }

// 0, or 1 when the bytes could not be written. A sink with nowhere to go
// takes everything.
int sinkwrite(sink& to, std::string_view bytes);
