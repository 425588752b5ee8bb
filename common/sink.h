// Where a text goes: one write function and the context it writes to. A
// run's output and its messages each have one, so that nothing but the run
// itself says where its bytes land.
#pragma once

#include <string>
#include <string_view>

struct device;
struct textfile;

struct sink {
  int (*write)(void* context, std::string_view bytes);  // 0, or 1 when the bytes could not be written
  void* context;
};

inline int sinkwrite(sink& to, std::string_view bytes) { return to.write(to.context, bytes); }

sink consolesink();                // standard output; a failure is remembered for the program's end
sink devicesink(device& dev);      // the report device
sink filesink(textfile& tf);       // the text command file
sink memorysink(std::string& s);   // a text kept in memory

// The one wording of a memory shortage, and the message that says it.
constexpr std::string_view nomemoryline = "Data memory allocation failed\n";
constexpr std::string_view nomemorytext = nomemoryline.substr(0, nomemoryline.size() - 1);
inline void saynomemory(sink& say) { sinkwrite(say, nomemoryline); }

// The one wording of a want of descriptors.
constexpr std::string_view nofdsline = "Too many open files\n";
constexpr std::string_view nofdstext = nofdsline.substr(0, nofdsline.size() - 1);

// The line of a message alone, without the empty lines before it and its
// end: a message as the folder mode's log takes it.
constexpr std::string_view lineof(std::string_view message) {
  while (message.starts_with('\n')) message.remove_prefix(1);
  if (message.ends_with('\n')) message.remove_suffix(1);
  return message;
}
