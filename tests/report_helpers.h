// The report rendered in memory, shared by the report tests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "cmdfile.h"
#include "fixture.h"
#include "sink.h"
#include "text.h"

namespace rx {

// One report rendered: what finish gave, what made the buffer fail, and the
// size the work room had at the end.
struct outcome {
  int finished = -1;
  failure failed = failure::none;
  std::size_t room = 0;
};

// The report of `file` under `name` (`termsafe` as for a terminal), written
// to `to` through a work room of its own.
outcome renderto(const loaded& file, const std::string& name, bool termsafe, sink& to);

// The report of the command file `image` rendered into memory; its loading
// and its rendering are expected to succeed.
std::string render(const std::vector<std::uint8_t>& image, const std::string& name = "t.cmd",
                   bool termsafe = false);

// The same of `f`.
std::string render(const fx::cmdfile& f, const std::string& name = "t.cmd", bool termsafe = false);

}  // namespace rx
