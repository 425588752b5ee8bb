// The verdicts on what stands in an output's place, and on the files that
// meet, as plain code: the facts in, the verdict out, no file made.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "plan.h"

namespace {

constexpr filekind none = filekind::none, file = filekind::file, folder = filekind::folder,
                   other = filekind::other;

// What stands in the place: `kind`, with the facts in `flags`: e an empty
// file, c a command file of the run, b a binary command file, o older than
// its command file, n not older (the age known).
placefacts at(filekind kind, std::string_view flags = "") {
  placefacts f;
  f.kind = kind;
  f.empty = flags.find('e') != std::string_view::npos;
  f.cmdfile = flags.find('c') != std::string_view::npos;
  f.binary = flags.find('b') != std::string_view::npos;
  if (flags.find('o') != std::string_view::npos) f.older = true;
  if (flags.find('n') != std::string_view::npos) f.older = false;
  return f;
}

// What stands there at the rename, `now`, and what was before, in `flags`:
// b something stood there, w it was an empty file, s `now` is that file.
renamefacts then(placefacts now, std::string_view flags = "") {
  renamefacts f;
  f.now = now;
  f.before = flags.find('b') != std::string_view::npos;
  f.wasempty = flags.find('w') != std::string_view::npos;
  f.same = flags.find('s') != std::string_view::npos;
  return f;
}

struct startcase {
  std::string name;
  placefacts there;
  bool force, update;
  verdict want;
};

TEST(Decide, BeforeTheFileRuns) {
  const startcase cases[] = {
      {"nothing there", at(none), false, false, verdict::run},
      {"nothing there, -f", at(none), true, false, verdict::run},
      {"an empty file counts as missing", at(file, "e"), false, false, verdict::run},
      {"an empty file that is a command file of the run still counts as missing", at(file, "ec"), false, false,
       verdict::run},
      {"a file", at(file), false, false, verdict::exists},
      {"a file, -f", at(file), true, false, verdict::run},
      {"a command file of the run", at(file, "c"), false, false, verdict::ofrun},
      {"a command file of the run, -f", at(file, "c"), true, false, verdict::ofrun},
      {"a command file of the run, -u", at(file, "c"), false, true, verdict::ofrun},
      {"one of the run that is binary too: the run's first", at(file, "cb"), true, false, verdict::ofrun},
      {"a binary command file", at(file, "b"), false, false, verdict::binary},
      {"a binary command file, -f", at(file, "b"), true, false, verdict::binary},
      {"a binary command file, -u and older", at(file, "bo"), false, true, verdict::binary},
      {"a folder", at(folder), false, false, verdict::exists},
      {"a folder, -u", at(folder), false, true, verdict::exists},
      {"a folder, -f", at(folder), true, false, verdict::folder},
      {"another kind", at(other), false, false, verdict::exists},
      {"another kind, -u", at(other), false, true, verdict::exists},
      {"another kind, -f", at(other), true, false, verdict::run},
      {"a link, not followed", at(filekind::link), false, true, verdict::exists},
      {"a link, -f: replaced, not followed", at(filekind::link), true, false, verdict::run},
      {"a file, -u, age unknown", at(file), false, true, verdict::needage},
      {"a file, -u, older", at(file, "o"), false, true, verdict::run},
      {"a file, -u, not older", at(file, "n"), false, true, verdict::uptodate},
      {"a file, -f -u: no age needed", at(file), true, true, verdict::run},
  };
  for (const startcase& c : cases) EXPECT_EQ(startverdict(c.there, c.force, c.update), c.want) << c.name;
}

struct renamecase {
  std::string name;
  renamefacts f;
  bool force;
  verdict want;
};

// What stands there now, then: something was there, it was empty, it is
// the same file.
TEST(Decide, AtTheRename) {
  const renamecase cases[] = {
      {"a folder came", then(at(folder)), false, verdict::folder},
      {"a folder came, -f", then(at(folder), "b"), true, verdict::folder},
      {"a command file of the run came", then(at(file, "c")), false, verdict::ofrun},
      {"a command file of the run stands there, -f", then(at(file, "c"), "bs"), true, verdict::ofrun},
      {"a binary command file came", then(at(file, "b")), false, verdict::binary},
      {"a binary command file stands there, -f", then(at(file, "b"), "b"), true, verdict::binary},
      {"a file came where nothing was", then(at(file)), false, verdict::exists},
      {"a file came where nothing was, -f", then(at(file)), true, verdict::exists},
      {"another kind came where nothing was", then(at(other)), true, verdict::exists},
      {"what was there, -f", then(at(file), "bs"), true, verdict::run},
      {"another file than was there, -f", then(at(file), "b"), true, verdict::run},
      {"the empty file, still empty", then(at(file, "e"), "bws"), false, verdict::run},
      {"the empty file, written to since", then(at(file), "bws"), false, verdict::exists},
      {"another empty file in its place", then(at(file, "e"), "bw"), false, verdict::exists},
      {"the file -u judged, still older", then(at(file, "o"), "bs"), false, verdict::run},
      {"the file -u judged, changed since", then(at(file, "n"), "bs"), false,
       verdict::exists},
      {"another file, older", then(at(file, "o"), "b"), false, verdict::exists},
      {"the place was taken by another kind", then(at(other, "o"), "bs"), false,
       verdict::exists},
  };
  for (const renamecase& c : cases) EXPECT_EQ(renameverdict(c.f, c.force), c.want) << c.name;
}

// Workers over folders: the fewest in one folder that still give every
// worker a folder, within what one folder takes.
TEST(Decide, WorkersSpreadOverTheFolders) {
  struct spreadcase {
    std::size_t workers, folders, most, want;
  };
  const spreadcase cases[] = {
      {8, 40, 8, 1},   // more folders than workers: one each
      {8, 8, 8, 1},    // as many: one each
      {8, 3, 8, 3},    // 8 over 3: three to a folder
      {8, 2, 8, 4},    // 8 over 2: four
      {8, 1, 8, 8},    // one folder: all of them
      {15, 1, 8, 8},   // one folder: no more than it takes
      {15, 1, 4, 4},   // on a disk
      {15, 2, 4, 4},   // 15 over 2 would be 8: four
      {1, 1, 8, 1},    // one worker
      {0, 5, 8, 1},    // none asked for: still one
      {4, 0, 8, 4},    // no folder counted: taken as one
      {4, 1, 0, 1},    // no cap given: one
  };
  for (const spreadcase& c : cases)
    EXPECT_EQ(spread(c.workers, c.folders, c.most), c.want) << c.workers << " over " << c.folders << ", at most " << c.most;
}

// Files that meet, decided as each comes, in the log's order, from the keys
// of their folders alone. Folder 0 is "t", 1 is "u"; each is its own key.
// Each step is a NAME's place known before the walk, a folder whose outputs
// go into an output folder (its names plain, or not), or a file: its folder,
// its name, whether it is a NAME (its place then looked up), its output
// folder, and what becomes of it.
TEST(Decide, FilesThatMeet) {
  struct step {
    char what;              // n a NAME's place, o an output folder met, f a file
    std::size_t folder;     // n, f: the folder; o: the output folder
    std::string name;       // n, f: the name; o: "plain" or "mixed"
    bool named = false;     // f: a NAME, or a file in a folder holding a NAME's place
    std::size_t out = 0;    // f: its output folder
    outcome want = outcome::pending;
    std::string message = {};
  };
  struct meetcase {
    const char* name;
    bool outdir;  // -o out
    std::vector<step> steps;
  };
  const meetcase cases[] = {
      {"a file named twice runs once",
       false,
       {{'n', 0, "a.cmd"}, {'o', 0, "mixed"}, {'f', 0, "a.cmd", true, 0}, {'f', 0, "a.cmd", true, 0, outcome::again}}},
      {"a NAME after the folder that holds it",
       false,
       {{'n', 0, "a.cmd"},
        {'o', 0, "plain"},
        {'f', 0, "a.cmd", true, 0},
        {'f', 0, "b.cmd", false, 0},
        {'f', 0, "a.cmd", true, 0, outcome::again}}},
      {"an output that is a NAME",
       false,
       {{'n', 0, "a.txt"},
        {'n', 0, "a.cmd"},
        {'f', 0, "a.cmd", true, 0, outcome::skipped, "t/a.txt is a command file of this run"}}},
      {"two folders write into one",
       true,
       {{'o', 5, "plain"},
        {'f', 0, "x.cmd", false, 5},
        {'f', 0, "y.cmd", false, 5},
        {'o', 5, "plain"},
        {'f', 1, "y.cmd", false, 5, outcome::failed, "out/y.txt is the output of t/y.cmd too"},
        {'f', 1, "z.cmd", false, 5}}},
      {"one folder's plain names never meet",
       false,
       {{'o', 0, "plain"}, {'f', 0, "a.cmd", false, 0}, {'f', 0, "a.b.cmd", false, 0}, {'f', 0, "b.cmd", false, 0}}},
      {"names apart only by their extension's case",
       false,
       {{'o', 0, "mixed"},
        {'f', 0, "a.CMD", false, 0},
        {'f', 0, "a.cmd", false, 0, outcome::failed, "t/a.txt is the output of t/a.CMD too"}}},
      {"folders apart write apart",
       true,
       {{'o', 5, "plain"}, {'f', 0, "x.cmd", false, 5}, {'o', 6, "plain"}, {'f', 1, "x.cmd", false, 6}}},
  };
  const folderprogram p{"fake", ".txt", "NOTFOUND", "CANNOTOPEN", "BINARY", nullptr};
  for (const meetcase& c : cases) {
    SCOPED_TRACE(c.name);
    plan pl;
    book b;
    folderoptions o;
    if (c.outdir) o.outdir = "out";
    for (const char* path : {"t", "u"}) {
      infolder f;
      f.path = path;
      f.name = path;
      f.id = pl.folders.size();
      pl.folders.push_back(std::move(f));
    }
    for (const step& s : c.steps) {
      if (s.what == 'n') namedplace(b, {s.folder, s.name});
      if (s.what == 'o') useout(pl, b, s.folder, s.name == "mixed", p.ext);
      if (s.what != 'f') continue;
      item it;
      it.in = s.folder;
      it.name = s.name;
      pl.items.push_back(std::move(it));
      std::vector<place> places;
      if (s.named) places.push_back({s.folder, s.name});
      decideplace(pl, b, pl.items.size() - 1, places, s.out, o, p);
      const item& got = pl.items.back();
      EXPECT_EQ(got.result, s.want) << s.name;
      // The paths as the system joins them.
      std::string want = s.message;
      for (char& ch : want)
        if (ch == '/') ch = pathsep;
      EXPECT_EQ(got.message, want) << s.name;
    }
  }
}

}  // namespace
