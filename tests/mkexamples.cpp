// Writes the sample command files into the folder given as argument.
#include <cstdio>
#include <filesystem>

#include "examples.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fputs("usage: mkexamples folder\n", stderr);
    return 1;
  }
  std::filesystem::path dir = argv[1];
  fx::writefile(dir / "orders.cmd", fx::build(fx::orders()));
  fx::writefile(dir / "fixed.cmd", fx::build(fx::fixed()));
  return 0;
}
