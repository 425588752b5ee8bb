// Writes the sample command files into the folder given as argument.
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>

#include "examples.h"

namespace {

constexpr const char* usage = "usage: mkexamples FOLDER\n";

// Writes one sample; the fixture builder reports a failed write by throwing.
int save(const std::filesystem::path& p, const fx::cmdfile& f) {
  try {
    fx::writefile(p, fx::build(f));
    return 0;
  } catch (const std::exception&) {
    std::fprintf(stderr, "mkexamples: cannot write %s\n", p.string().c_str());
    return 1;
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
    std::fputs(usage, stdout);
    std::fputs("Writes orders.cmd and fixed.cmd, the sample command files, and folder/ into FOLDER.\n",
               stdout);
    return 0;
  }
  // One folder name; a leading dash is a mistyped option, not a folder
  // (./-name reaches such a folder).
  if (argc != 2 || argv[1][0] == '-' || argv[1][0] == '\0') {
    std::fputs(usage, stderr);
    return 1;
  }
  std::filesystem::path dir = argv[1];
  if (save(dir / "orders.cmd", fx::orders()) != 0) return 1;
  if (save(dir / "fixed.cmd", fx::fixed()) != 0) return 1;
  for (const fx::sample& s : fx::folder()) {
    std::filesystem::path p = dir / "folder" / s.path;
    // A folder that cannot be made is named as the file that cannot be written.
    std::error_code ec;
    std::filesystem::create_directories(p.parent_path(), ec);
    if (save(p, s.file) != 0) return 1;
  }
  return 0;
}
