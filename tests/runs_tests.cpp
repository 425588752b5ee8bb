// Runs of the renderers as the programs make them: lines longer than any
// room a part is rendered in, and many runs at once on several threads,
// each with nothing of its own shared.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "cmdfile.h"
#include "convert.h"
#include "examples.h"
#include "fixture.h"
#include "report.h"
#include "room.h"
#include "sink.h"

namespace {

std::unique_ptr<loaded> load(const fx::cmdfile& f) {
  auto file = std::make_unique<loaded>();
  EXPECT_EQ(decodecmd(*file, fx::build(f)), 0);
  return file;
}

// The report and the text of one file, rendered in `room`.
struct outputs {
  std::string report, text;
  bool operator==(const outputs&) const = default;
};

outputs render(const loaded& f, const std::string& name, storage& store) {
  outputs o;
  sink toreport = memorysink(o.report);
  buffer rb = bufferto(store, toreport);
  report rp{f, name, false, {rb}};
  writereport(rp);
  EXPECT_EQ(finish(rb), 0);
  sink totext = memorysink(o.text);
  std::string said;
  sink say = memorysink(said);
  if (convertible(f, say) == 0) {
    buffer tb = bufferto(store, totext);
    writecmd(f, tb);
    EXPECT_EQ(finish(tb), 0);
  }
  return o;
}

outputs render(const loaded& f, const std::string& name) {
  storage store;
  return render(f, name, store);
}

// Far longer than the room a part is rendered in: every line the same in
// a room that grows for it as in one that holds the whole text at once.
TEST(Runs, LinesPastEveryRoomAreWrittenWhole) {
  fx::cmdfile f = fx::longconstants();
  // The longest text entry: 1000 line feeds, each stored as CR LF.
  f.consts.replace(0, 1000, std::string(1000, '\n'));
  f.recs.back() = {.func = 'I', .intype = 'a', .inloc = 0, .inlen = 1000, .outype = 'a', .outlen = 1000};
  auto file = load(f);
  std::string name(20000, 'n');
  name += ".cmd";
  storage whole;
  resize(whole, std::size_t{16} << 20);
  auto inparts = render(*file, name);
  auto atonce = render(*file, name, whole);
  EXPECT_TRUE(inparts == atonce);
  EXPECT_TRUE(inparts.report.starts_with(std::string(70, ' ') + "Page 1\r\n \r\n" +
                                         "Quorbeld Record Conversion: Command file = " + name + "\r\n"));
  EXPECT_TRUE(inparts.report.ends_with("\f\x1A"));
  EXPECT_TRUE(inparts.text.ends_with("    Insert: Constant=A\"" + [] {
    std::string crlfs;
    for (int i = 0; i < 1000; i++) crlfs += "\r\n";
    return crlfs;
  }() + "\"\r\n"));
  // Page headers between the long lines: 1000 commands, 55 lines a page.
  EXPECT_NE(inparts.report.find("\f" + std::string(70, ' ') + "Page 19\r\n"), std::string::npos);
}

// The files that the threads render: each different from the others.
std::vector<fx::cmdfile> files() {
  std::vector<fx::cmdfile> v = {fx::orders(), fx::fixed(), fx::longconstants()};
  for (int i = 1; i <= 5; i++) {
    fx::cmdfile f = fx::orders();
    f.h.reclen = static_cast<std::int16_t>(100 * i);
    for (auto& r : f.recs) r.inloc = static_cast<std::int16_t>(r.inloc + i);
    v.push_back(f);
  }
  return v;
}

// Many runs at once, on several threads, each of a different file and
// under a different name: every one gives the bytes it gives alone.
TEST(Runs, ManyAtOnceGiveTheirOwnBytes) {
  std::vector<std::unique_ptr<loaded>> loadedfiles;
  std::vector<outputs> alone;
  for (const auto& f : files()) {
    loadedfiles.push_back(load(f));
    alone.push_back(render(*loadedfiles.back(), "f" + std::to_string(alone.size()) + ".cmd"));
  }
  constexpr int threads = 8;
  std::vector<int> wrong(threads, 0);
  std::vector<std::thread> pool;
  for (int t = 0; t < threads; t++) {
    pool.emplace_back([&, t] {
      for (int round = 0; round < 6; round++) {
        for (std::size_t k = 0; k < alone.size(); k++) {
          std::size_t i = (k + static_cast<std::size_t>(t)) % alone.size();
          if (!(render(*loadedfiles[i], "f" + std::to_string(i) + ".cmd") == alone[i])) wrong[t]++;
        }
      }
    });
  }
  for (auto& th : pool) th.join();
  EXPECT_EQ(wrong, std::vector<int>(threads, 0));
}

}  // namespace
