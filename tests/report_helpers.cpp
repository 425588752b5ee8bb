/*
 * Loads a command image with decodecmd and runs writereport into a buffer that drains to a chosen
 * sink. The render overloads use a memory sink and turn a failed load or rendering into a test
 * failure.
 */
#include "report_helpers.h"

#include <gtest/gtest.h>

#include <memory>

#include "report.h"
#include "room.h"

namespace rx {

outcome renderto(const loaded& file, const std::string& name, bool termsafe, sink& to) {
  storage store;
  buffer b = bufferto(store, to);
  report rp{file, name, termsafe, {b}};
  writereport(rp);
  outcome o;
  // finish comes first, so that a failure it meets already shows in b.failed.
  o.finished = finish(b);
  o.failed = b.failed;
  o.room = store.size;
  return o;
}

std::string render(const std::vector<std::uint8_t>& image, const std::string& name, bool termsafe) {
  auto file = std::make_unique<loaded>();
  EXPECT_EQ(decodecmd(*file, image), 0);
  std::string out;
  sink to = memorysink(out);
  EXPECT_EQ(renderto(*file, name, termsafe, to).finished, 0);
  return out;
}

std::string render(const fx::cmdfile& f, const std::string& name, bool termsafe) {
  return render(fx::build(f), name, termsafe);
}

}  // namespace rx
