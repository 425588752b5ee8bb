/*
 * Pairs a write function with an untyped pointer to its target, which is borrowed and must outlive
 * the sink.
 */
#include "sink.h"

#include "platform.h"

namespace {

int toconsole(void*, std::string_view bytes) { return conwrite(bytes); }
int todevice(void* dev, std::string_view bytes) { return writedev(*static_cast<device*>(dev), bytes); }
int tofile(void* tf, std::string_view bytes) { return writetext(*static_cast<textfile*>(tf), bytes); }

// Appends after what the string already holds; exhausted memory throws instead of returning a
// failure.
int tomemory(void* s, std::string_view bytes) {
  static_cast<std::string*>(s)->append(bytes);
  return 0;
}

}  // namespace

sink consolesink() { return {toconsole, nullptr}; }
sink devicesink(device& dev) { return {todevice, &dev}; }
sink filesink(textfile& tf) { return {tofile, &tf}; }
sink memorysink(std::string& s) { return {tomemory, &s}; }
