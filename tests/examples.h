// The sample command files of examples/, as fixture builder input.
#pragma once

#include <string>
#include <vector>

#include "fixture.h"

namespace fx {

// Every command kind, record delimiters on both sides and delimited fields.
cmdfile orders();

// A tape input of fixed records, no delimiters anywhere.
cmdfile fixed();

// A command file of examples/folder, at its path below that folder.
struct sample {
  std::string path;
  cmdfile file;
};

// examples/folder, every outcome of a folder run: a file that converts, one
// with a notice, one that cmdmigr refuses, a damaged one, one named in
// capitals and one in a subfolder.
std::vector<sample> folder();

}  // namespace fx
