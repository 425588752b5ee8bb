// The folder run's pool of workers and its ordered writer, driven by a
// recorder of what each worker ran and what the writer wrote; the rules
// are checked on the record afterwards.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "pool.h"

namespace {

// `count` items of folder `folder`, fed at once; `work` false: decided.
struct piece {
  std::size_t folder, count;
  bool work = true;
};

// `folders` folders of `each` items, from folder `from` on.
std::vector<piece> many(std::size_t folders, std::size_t each, std::size_t from = 0) {
  std::vector<piece> v;
  for (std::size_t f = 0; f < folders; f++) v.push_back({from + f, each});
  return v;
}

std::vector<piece> operator+(std::vector<piece> a, const std::vector<piece>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

using span = std::pair<std::size_t, std::size_t>;

// What the workers ran and the writer wrote, and the rules broken on the
// way, all under one mutex.
struct recorder {
  std::mutex m;
  std::condition_variable changed;
  std::size_t ahead = 0;
  std::vector<std::size_t> folder;  // by item
  std::vector<bool> work;           // by item
  std::vector<int> runs;            // by item: times run
  std::vector<std::size_t> order;   // the items in the order written
  std::vector<span> writes;         // the write calls
  std::vector<span> batches;        // the run calls, in the order they began
  std::vector<std::size_t> inside;  // by folder: workers in it now
  std::set<std::thread::id> started;  // threads that called onstart
  std::set<std::thread::id> ranon;    // threads that ran items
  std::set<std::size_t> ids;          // worker numbers seen
  std::size_t mostinside = 0;  // workers in one folder at once, at most
  std::size_t beyond = 0;      // batches started past the writer's place + ahead
  std::size_t mixed = 0;       // batches of several folders or with decided items
  std::size_t unstarted = 0;   // runs on a thread that had not called onstart
  std::size_t slowfirst = 0;   // microseconds item 0 takes; the others take 20
  int brokenat = -1;           // the write call (counted from 0) that says the log is broken

  void lay(const std::vector<piece>& feed) {
    for (const piece& p : feed)
      for (std::size_t i = 0; i < p.count; i++) {
        folder.push_back(p.folder);
        work.push_back(p.work);
        runs.push_back(0);
        inside.resize(std::max(inside.size(), p.folder + 1), 0);
      }
  }

  void begin(std::size_t first, std::size_t end, std::size_t id, bool onwriter) {
    std::lock_guard<std::mutex> g(m);
    batches.push_back({first, end});
    ids.insert(id);
    ranon.insert(std::this_thread::get_id());
    if (!onwriter && !started.contains(std::this_thread::get_id())) unstarted++;
    if (end > order.size() + ahead) beyond++;
    for (std::size_t i = first; i < end; i++) {
      runs[i]++;
      if (!work[i] || folder[i] != folder[first]) mixed++;
    }
    mostinside = std::max(mostinside, ++inside[folder[first]]);
    changed.notify_all();
  }

  void leave(std::size_t first) {
    std::lock_guard<std::mutex> g(m);
    inside[folder[first]]--;
  }

  int write(std::size_t first, std::size_t end) {
    std::lock_guard<std::mutex> g(m);
    for (std::size_t i = first; i < end; i++) order.push_back(i);
    writes.push_back({first, end});
    return static_cast<int>(writes.size()) - 1 == brokenat ? 1 : 0;
  }
};

// The callbacks that record into `r`; each item takes a few microseconds.
poolwork recording(recorder& r) {
  std::thread::id writer = std::this_thread::get_id();
  poolwork w;
  w.run = [&r, writer](std::size_t first, std::size_t end, std::size_t id) {
    r.begin(first, end, id, std::this_thread::get_id() == writer);
    std::size_t us = first == 0 && r.slowfirst > 0 ? r.slowfirst : 20 * (end - first);
    std::this_thread::sleep_for(std::chrono::microseconds(us));
    r.leave(first);
    return end;
  };
  w.write = [&r](std::size_t first, std::size_t end) { return r.write(first, end); };
  w.onstart = [&r] {
    std::lock_guard<std::mutex> g(r.m);
    r.started.insert(std::this_thread::get_id());
  };
  return w;
}

// A maker of threads that gives `most` and then fails.
std::function<int(std::thread&, std::function<void()>)> spawnatmost(std::size_t most) {
  auto made = std::make_shared<std::size_t>(0);
  return [made, most](std::thread& t, std::function<void()> body) {
    if (*made >= most) return 1;
    ++*made;
    t = std::thread(std::move(body));
    return 0;
  };
}

int feedall(pool& p, const std::vector<piece>& feed) {
  for (const piece& f : feed)
    if (::feed(p, f.folder, f.count, f.work) != 0) return 1;
  return 0;
}

std::vector<std::size_t> upto(std::size_t n) {
  std::vector<std::size_t> v(n);
  for (std::size_t i = 0; i < n; i++) v[i] = i;
  return v;
}

// Every item written once, in order; each item to work run once, on a
// worker that had started, and no decided one; the figures kept.
void expectwhole(recorder& r, const poolsize& s) {
  std::lock_guard<std::mutex> g(r.m);
  std::size_t n = r.folder.size();
  EXPECT_EQ(r.order, upto(n));
  for (std::size_t i = 0; i < n; i++) EXPECT_EQ(r.runs[i], r.work[i] ? 1 : 0) << "item " << i;
  EXPECT_EQ(r.mixed, 0u);
  EXPECT_EQ(r.beyond, 0u);
  EXPECT_EQ(r.unstarted, 0u);
  EXPECT_LE(r.mostinside, std::max<std::size_t>({1, s.perfolder, s.most}));
  for (const span& b : r.batches) EXPECT_LE(b.second - b.first, std::max<std::size_t>(1, s.batch));
}

struct shape {
  std::string name;
  std::vector<piece> feed;
  poolsize size;
  std::size_t threads;  // the threads the system gives
  std::size_t slowfirst = 0;
};

std::vector<shape> shapes() {
  std::vector<piece> decided;
  for (std::size_t f = 0; f < 30; f++) decided.push_back({f, 7, f % 3 != 1});
  std::vector<piece> split;
  for (std::size_t f = 0; f < 12; f++)
    for (std::size_t k = 0; k < 4; k++) split.push_back({f, 3, k != 2});
  return {
      {"no items", {}, {4, 2, 8, 64}, 4},
      {"one item", {{0, 1}}, {4, 2, 8, 64}, 4},
      {"one decided item", {{0, 1, false}}, {4, 2, 8, 64}, 4},
      {"five folders of one item", many(5, 1), {4, 2, 8, 64}, 4},
      {"five folders and one file", many(5, 4) + many(1, 1, 5), {4, 2, 8, 64}, 4},
      {"more workers than items", many(1, 3), {8, 8, 1, 64}, 8},
      {"forty folders", many(40, 50), {8, 2, 4, 64}, 8},
      {"many small folders and one big", many(100, 3) + many(1, 500, 100) + many(20, 2, 101), {6, 3, 8, 128}, 6},
      {"decided folders among the rest", decided, {4, 2, 4, 32}, 4},
      {"decided items within folders", split, {4, 2, 8, 32}, 4},
      {"the writer a step ahead", many(3, 40), {4, 4, 4, 1}, 4, 2000},
      {"a short reach", many(4, 60), {6, 6, 8, 10}, 6, 2000},
      {"one at a time", many(6, 20), {5, 1, 1, 16}, 5},
      {"settings of 0", many(3, 10), {3, 0, 0, 0}, 3},
      {"no threads made", many(7, 9) + many(1, 3, 7), {4, 2, 4, 16}, 0},
      {"fewer threads than asked", many(20, 10), {6, 2, 4, 32}, 2},
      {"the last folders crowded", many(3, 40), {6, 1, 4, 64, 3}, 6},
      {"one folder crowded", many(1, 60), {5, 1, 2, 64, 2}, 5},
  };
}

void PrintTo(const shape& c, std::ostream* os) { *os << c.name; }

class FolderPool : public testing::TestWithParam<shape> {};

TEST_P(FolderPool, WritesEachItemOnceInOrder) {
  const shape& c = GetParam();
  recorder r;
  r.ahead = std::max<std::size_t>(1, c.size.ahead);
  r.slowfirst = c.slowfirst;
  r.lay(c.feed);
  pool p;
  poolwork w = recording(r);
  w.spawn = spawnatmost(c.threads);
  EXPECT_EQ(startpool(p, c.size, std::move(w)), std::min(c.threads, std::max<std::size_t>(1, c.size.workers)));
  ASSERT_EQ(feedall(p, c.feed), 0);
  std::size_t written = 99;
  EXPECT_EQ(finishpool(p, written), 0);
  EXPECT_EQ(written, r.folder.size());
  expectwhole(r, c.size);
  std::lock_guard<std::mutex> g(r.m);
  if (c.threads == 0) {
    // The writer's thread ran every item, in the log's order.
    EXPECT_EQ(r.ranon, (std::set<std::thread::id>{std::this_thread::get_id()}));
    EXPECT_TRUE(std::is_sorted(r.batches.begin(), r.batches.end()));
    if (!r.ids.empty()) {
      EXPECT_EQ(r.ids, std::set<std::size_t>{0});
    }
  } else {
    EXPECT_FALSE(r.ranon.contains(std::this_thread::get_id()));
    EXPECT_LE(r.started.size(), c.threads);
    for (std::size_t id : r.ids) EXPECT_LT(id, c.threads);
  }
}

// The same shapes fed one item at a time while the workers run, the writer
// writing what is ready between the feeds, as the walk does between folders.
TEST_P(FolderPool, FedWhileRunning) {
  const shape& c = GetParam();
  recorder r;
  r.ahead = std::max<std::size_t>(1, c.size.ahead);
  r.lay(c.feed);
  pool p;
  poolwork w = recording(r);
  w.spawn = spawnatmost(c.threads);
  startpool(p, c.size, std::move(w));
  for (const piece& f : c.feed) {
    for (std::size_t i = 0; i < f.count; i++) {
      ASSERT_EQ(feed(p, f.folder, 1, f.work), 0);
      if (i % 5 == 0) std::this_thread::sleep_for(std::chrono::microseconds(30));
    }
    EXPECT_EQ(writeready(p), 0);
  }
  EXPECT_EQ(closefeed(p), 0);
  std::size_t written = 99;
  EXPECT_EQ(finishpool(p, written), 0);
  EXPECT_EQ(written, r.folder.size());
  expectwhole(r, c.size);
}

INSTANTIATE_TEST_SUITE_P(FolderPoolShapes, FolderPool, testing::ValuesIn(shapes()), [](const auto& info) {
  std::string n = info.param.name;
  std::replace(n.begin(), n.end(), ' ', '_');
  return n;
});

// Holds the first batches until `hold` of them have begun, each on a worker
// of its own, and says which they were.
struct holder {
  std::mutex m;
  std::condition_variable all;
  std::size_t hold = 0;
  std::set<span> held;
};

// While the first batch of each worker is held, the batches in flight are
// the earliest whose folder has room; where no folder has, the earliest in
// the folder with fewest workers, up to `most`.
struct spread {
  std::string name;
  std::vector<piece> feed;
  std::size_t workers, perfolder;
  std::set<span> held;
  std::size_t most = 0;
};

TEST(FolderPoolSpread, TakesTheEarliestBatchWhoseFolderHasRoom) {
  std::vector<spread> cases = {
      {"one each, two folders", many(2, 10), 2, 1, {{0, 2}, {10, 12}}},
      {"two each, two folders", many(2, 10), 2, 2, {{0, 2}, {2, 4}}},
      {"one each, three folders", many(3, 10), 3, 1, {{0, 2}, {10, 12}, {20, 22}}},
      {"two each, two folders, three workers", many(2, 10), 3, 2, {{0, 2}, {2, 4}, {10, 12}}},
      {"one each past a decided folder", {{0, 4}, {1, 6, false}, {2, 4}}, 2, 1, {{0, 2}, {10, 12}}},
      {"two each, the first folder of one batch", {{0, 2}, {1, 10}}, 3, 2, {{0, 2}, {2, 4}, {4, 6}}},
      {"one each, one folder, three at most", many(1, 10), 3, 1, {{0, 2}, {2, 4}, {4, 6}}, 3},
      {"one each, then the fewest", many(2, 10), 4, 1, {{0, 2}, {2, 4}, {10, 12}, {12, 14}}, 3},
      {"two each, then the third", many(2, 10), 5, 2, {{0, 2}, {2, 4}, {4, 6}, {10, 12}, {12, 14}}, 4},
  };
  for (const spread& c : cases) {
    SCOPED_TRACE(c.name);
    holder h;
    h.hold = c.held.size();
    pool p;
    ASSERT_EQ(feedall(p, c.feed), 0);
    poolwork w;
    w.run = [&h](std::size_t first, std::size_t end, std::size_t) {
      std::unique_lock<std::mutex> g(h.m);
      if (h.held.size() < h.hold) {
        h.held.insert({first, end});
        h.all.notify_all();
        // Bounded, so that a pool that never takes the rest fails here
        // rather than hangs.
        h.all.wait_for(g, std::chrono::seconds(60), [&] { return h.held.size() == h.hold; });
      }
      return end;
    };
    w.write = [](std::size_t, std::size_t) { return 0; };
    ASSERT_EQ(startpool(p, {c.workers, c.perfolder, 2, 1000, c.most}, std::move(w)), c.workers);
    std::size_t written = 0;
    EXPECT_EQ(finishpool(p, written), 0);
    EXPECT_EQ(h.held, c.held);
  }
}

// `n` workers wait for a batch.
bool idleare(pool& p, std::size_t n) {
  std::lock_guard<std::mutex> g(p.lock);
  return p.idle == n;
}

// While the batch at item 0 is held, the other workers run what lies
// within reach of the writer and then wait: what they ran is all there is.
TEST(FolderPoolAhead, StartsNothingPastTheWritersReach) {
  struct reach {
    std::size_t ahead, batch;
    std::set<span> before;  // the batches begun while item 0 is held
  };
  std::vector<reach> cases = {
      {4, 2, {{0, 2}, {2, 4}}},
      {5, 2, {{0, 2}, {2, 4}, {4, 5}}},
      {1, 4, {{0, 1}}},
      {7, 3, {{0, 3}, {3, 6}, {6, 7}}},
  };
  for (const reach& c : cases) {
    SCOPED_TRACE("ahead " + std::to_string(c.ahead) + ", batch " + std::to_string(c.batch));
    pool p;
    ASSERT_EQ(feed(p, 0, 12, true), 0);
    std::mutex m;
    std::set<span> begun, before;
    std::vector<span> afterwards;
    poolwork w;
    w.run = [&](std::size_t first, std::size_t end, std::size_t) {
      {
        std::lock_guard<std::mutex> g(m);
        begun.insert({first, end});
      }
      if (first == 0) {
        // The other two workers have run what they could and wait.
        while (!idleare(p, 2)) std::this_thread::yield();
        std::lock_guard<std::mutex> g(m);
        before = begun;
      }
      return end;
    };
    w.write = [&](std::size_t first, std::size_t end) {
      std::lock_guard<std::mutex> g(m);
      afterwards.push_back({first, end});
      return 0;
    };
    ASSERT_EQ(startpool(p, {3, 3, c.batch, c.ahead}, std::move(w)), 3u);
    std::size_t written = 0;
    EXPECT_EQ(finishpool(p, written), 0);
    EXPECT_EQ(written, 12u);
    EXPECT_EQ(before, c.before);
    EXPECT_EQ(afterwards.front().first, 0u);
    EXPECT_EQ(afterwards.back().second, 12u);
  }
}

// One worker, so that the stop falls between two known batches: the batch
// in flight ends, no other starts, and the writer writes what is done
// (decided items among it) and nothing never run.
TEST(FolderPoolStop, EndsTheBatchInFlightAndWritesWhatIsDone) {
  struct stop {
    std::string name;
    std::vector<piece> feed;
    std::size_t at;                    // the item whose run asks for the stop
    std::vector<std::size_t> written;  // the items written
  };
  std::vector<std::size_t> tail = upto(8);
  tail.push_back(14);
  tail.push_back(15);
  std::vector<stop> cases = {
      {"in the second batch", many(1, 20), 5, upto(8)},
      {"in the first batch", many(1, 20), 0, upto(4)},
      {"in the last batch", many(1, 20), 17, upto(20)},
      {"decided items later", {{0, 14}, {1, 2, false}, {2, 4}}, 6, tail},
      {"a folder's end", many(2, 6), 4, upto(6)},
  };
  for (const stop& c : cases) {
    SCOPED_TRACE(c.name);
    recorder r;
    r.ahead = 1000;
    r.lay(c.feed);
    std::atomic<bool> asked{false};
    pool p;
    poolwork w = recording(r);
    auto run = w.run;
    w.run = [&, run](std::size_t first, std::size_t end, std::size_t id) {
      if (c.at >= first && c.at < end) asked = true;
      return run(first, end, id);
    };
    w.stopping = [&asked] { return asked.load(); };
    ASSERT_EQ(feedall(p, c.feed), 0);
    ASSERT_EQ(startpool(p, {1, 1, 4, 1000}, std::move(w)), 1u);
    std::size_t written = 0;
    EXPECT_EQ(finishpool(p, written), c.written.size() == 20 ? 0 : 1);
    EXPECT_EQ(written, c.written.size());
    std::lock_guard<std::mutex> g(r.m);
    EXPECT_EQ(r.order, c.written);
    for (std::size_t i = 0; i < r.runs.size(); i++) {
      bool ran = r.work[i] && std::binary_search(c.written.begin(), c.written.end(), i);
      EXPECT_EQ(r.runs[i], ran ? 1 : 0) << "item " << i;
    }
  }
}

// Several workers, the stop asked at a known item: every batch begun ends,
// and what is written is what ran or was decided, in order.
TEST(FolderPoolStop, SeveralWorkersWriteWhatRan) {
  for (std::size_t at : {0, 37, 150, 399}) {
    SCOPED_TRACE(at);
    recorder r;
    r.ahead = 64;
    std::vector<piece> layout = many(10, 30) + std::vector<piece>{{10, 20, false}} + many(5, 20, 11);
    r.lay(layout);
    std::atomic<bool> asked{false};
    pool p;
    poolwork w = recording(r);
    auto run = w.run;
    w.run = [&, run](std::size_t first, std::size_t end, std::size_t id) {
      if (at >= first && at < end) asked = true;
      return run(first, end, id);
    };
    w.stopping = [&asked] { return asked.load(); };
    ASSERT_EQ(startpool(p, {6, 2, 4, 64}, std::move(w)), 6u);
    ASSERT_EQ(feedall(p, layout), 0);
    std::size_t written = 0;
    int whole = finishpool(p, written);
    std::lock_guard<std::mutex> g(r.m);
    std::vector<std::size_t> expected;
    for (std::size_t i = 0; i < r.runs.size(); i++)
      if (r.runs[i] == 1 || !r.work[i]) expected.push_back(i);
    EXPECT_EQ(r.order, expected);
    EXPECT_EQ(written, expected.size());
    EXPECT_EQ(whole, expected.size() == r.runs.size() ? 0 : 1);
    EXPECT_EQ(r.runs[at], 1);
    for (int n : r.runs) EXPECT_LE(n, 1);
  }
}

// A write that says the log is broken is the last; no batch begins after.
// One worker that may run only two items past the writer, so that each
// batch waits for the write before it.
TEST(FolderPoolBroken, NoBatchStartsAfterTheLogBreaks) {
  struct broken {
    int at;                     // the write call that breaks
    std::vector<span> writes;   // the write calls made
    std::size_t ran;            // the items run
  };
  std::vector<broken> cases = {
      {0, {{0, 2}}, 2},
      {1, {{0, 2}, {2, 4}}, 4},
      {4, {{0, 2}, {2, 4}, {4, 6}, {6, 8}, {8, 10}}, 10},
  };
  for (const broken& c : cases) {
    SCOPED_TRACE(c.at);
    recorder r;
    r.ahead = 2;
    r.brokenat = c.at;
    r.lay(many(1, 12));
    pool p;
    ASSERT_EQ(startpool(p, {1, 1, 2, 2}, recording(r)), 1u);
    ASSERT_EQ(feed(p, 0, 12, true), 0);
    std::size_t written = 0;
    EXPECT_EQ(finishpool(p, written), 1);
    EXPECT_EQ(written, c.writes.back().second);
    std::lock_guard<std::mutex> g(r.m);
    EXPECT_EQ(r.writes, c.writes);
    for (std::size_t i = 0; i < 12; i++) EXPECT_EQ(r.runs[i], i < c.ran ? 1 : 0) << "item " << i;
  }
}

// The one worker has run item 0 and waits for a batch.
bool ranandwaits(pool& p, recorder& r) {
  std::lock_guard<std::mutex> g(p.lock);
  std::lock_guard<std::mutex> h(r.m);
  return r.runs[0] == 1 && p.idle == 1;
}

// Every worker has ended, or item 2 has begun.
bool endedorran(pool& p, recorder& r) {
  std::lock_guard<std::mutex> g(p.lock);
  std::lock_guard<std::mutex> h(r.m);
  return p.taking == 0 || r.runs[2] > 0;
}

// A log broken while the walk still feeds: the worker waiting for room
// ends without another batch.
TEST(FolderPoolBroken, AWriteBetweenTheFeedsEndsTheWorkers) {
  recorder r;
  r.ahead = 2;
  r.brokenat = 0;
  r.lay(many(1, 12));
  pool p;
  ASSERT_EQ(startpool(p, {1, 1, 2, 2}, recording(r)), 1u);
  ASSERT_EQ(feed(p, 0, 12, true), 0);
  // The worker has run [0, 2) and waits for the writer.
  while (!ranandwaits(p, r)) std::this_thread::yield();
  EXPECT_EQ(writeready(p), 1);
  while (!endedorran(p, r)) std::this_thread::yield();
  EXPECT_EQ(writeready(p), 1);
  std::size_t written = 0;
  EXPECT_EQ(finishpool(p, written), 1);
  EXPECT_EQ(written, 2u);
  std::lock_guard<std::mutex> g(r.m);
  EXPECT_EQ(r.writes, (std::vector<span>{{0, 2}}));
  for (std::size_t i = 0; i < 12; i++) EXPECT_EQ(r.runs[i], i < 2 ? 1 : 0) << "item " << i;
}

// At most `n` workers take batches.
bool takingare(pool& p, std::size_t n) {
  std::lock_guard<std::mutex> g(p.lock);
  return p.taking <= n;
}

// A run cut short by memory: the rest goes to the other workers and the
// worker takes no more; the last worker is given the rest again, and what
// it cannot start at all is written as it is.
TEST(FolderPoolMemory, ARunCutShortLosesNoItem) {
  struct shortrun {
    std::string name;
    std::size_t workers;
    std::size_t shortby;  // the worker whose runs end after one item; poolnone: every worker
    bool none;            // its runs start no item at all
  };
  std::vector<shortrun> cases = {
      {"one of four", 4, 0, false},
      {"every one of three", 3, poolnone, false},
      {"the only one", 1, 0, false},
      {"the only one, starting none", 1, 0, true},
      {"every one, starting none", 3, poolnone, true},
      {"no thread made", 0, 0, false},
  };
  for (const shortrun& c : cases) {
    SCOPED_TRACE(c.name);
    std::mutex m;
    std::vector<int> ran(90, 0);
    std::vector<std::size_t> order;
    std::vector<std::size_t> callsby(8, 0);
    pool p;
    poolwork w;
    w.run = [&](std::size_t first, std::size_t end, std::size_t id) {
      // With four workers the others hold their first batches until worker
      // 0 has left, so that it is cut short while they still take.
      if (c.workers == 4 && id != 0)
        while (!takingare(p, 3)) std::this_thread::yield();
      std::lock_guard<std::mutex> g(m);
      callsby[id]++;
      bool cut = c.shortby == poolnone || c.shortby == id;
      std::size_t upto = !cut ? end : c.none ? first : first + 1;
      for (std::size_t i = first; i < upto; i++) ran[i]++;
      return upto;
    };
    w.write = [&](std::size_t first, std::size_t end) {
      std::lock_guard<std::mutex> g(m);
      for (std::size_t i = first; i < end; i++) order.push_back(i);
      return 0;
    };
    w.spawn = spawnatmost(c.workers);
    startpool(p, {std::max<std::size_t>(1, c.workers), 2, 5, 100}, std::move(w));
    ASSERT_EQ(feedall(p, many(3, 30)), 0);
    std::size_t written = 0;
    EXPECT_EQ(finishpool(p, written), 0);
    EXPECT_EQ(written, 90u);
    EXPECT_EQ(order, upto(90));
    int most = 0;
    for (int n : ran) most = std::max(most, n);
    EXPECT_EQ(most, c.none ? 0 : 1);
    for (std::size_t i = 0; i < 90; i++) EXPECT_EQ(ran[i], c.none ? 0 : 1) << "item " << i;
    // A worker cut short while others take leaves after its first batch.
    if (c.workers == 4) {
      EXPECT_EQ(callsby[0], 1u);
    }
  }
}

// The only worker made leaves, cut short, while the others asked for are
// still being made and then are not: the writer's thread runs what it gave
// back and the rest.
TEST(FolderPoolMemory, TheWriterRunsWhatALeavingWorkerGaveBack) {
  std::mutex m;
  std::vector<int> ran(40, 0);
  std::vector<std::size_t> order;
  std::set<std::size_t> writerids, workerids;
  std::thread::id writer = std::this_thread::get_id();
  pool p;
  ASSERT_EQ(feed(p, 0, 40, true), 0);
  poolwork w;
  w.run = [&](std::size_t first, std::size_t end, std::size_t id) {
    std::lock_guard<std::mutex> g(m);
    bool onwriter = std::this_thread::get_id() == writer;
    (onwriter ? writerids : workerids).insert(id);
    std::size_t upto = onwriter ? end : first + 1;
    for (std::size_t i = first; i < upto; i++) ran[i]++;
    return upto;
  };
  w.write = [&](std::size_t first, std::size_t end) {
    std::lock_guard<std::mutex> g(m);
    for (std::size_t i = first; i < end; i++) order.push_back(i);
    return 0;
  };
  std::size_t made = 0;
  w.spawn = [&](std::thread& t, std::function<void()> body) {
    if (made++ == 0) {
      t = std::thread(std::move(body));
      return 0;
    }
    // The worker made has given its batch back and left.
    while (!takingare(p, 2)) std::this_thread::yield();
    return 1;
  };
  EXPECT_EQ(startpool(p, {3, 2, 8, 100}, std::move(w)), 1u);
  std::size_t written = 0;
  EXPECT_EQ(finishpool(p, written), 0);
  EXPECT_EQ(written, 40u);
  EXPECT_EQ(order, upto(40));
  EXPECT_EQ(ran, std::vector<int>(40, 1));
  EXPECT_EQ(workerids, std::set<std::size_t>{0});
  EXPECT_EQ(writerids, std::set<std::size_t>{1});
}

// The last worker that takes gives a batch back without running any of it
// (no room to run in): the batch goes to `alone` on that worker, once, and
// is then written as it is; a worker that leaves while others take has its
// batch run by them.
TEST(FolderPoolMemory, WhatTheLastWorkerCannotStartGoesToAlone) {
  struct lastcase {
    std::string name;
    std::size_t workers;
  };
  const lastcase cases[] = {{"the only one", 1}, {"every one of three", 3}, {"no thread made", 0}};
  for (const lastcase& c : cases) {
    SCOPED_TRACE(c.name);
    std::mutex m;
    std::vector<int> ran(60, 0), alone(60, 0);
    std::vector<std::size_t> order;
    std::set<std::size_t> aloneids;
    pool p;
    poolwork w;
    w.run = [&](std::size_t first, std::size_t, std::size_t) { return first; };
    w.alone = [&](std::size_t first, std::size_t end, std::size_t id) {
      std::lock_guard<std::mutex> g(m);
      aloneids.insert(id);
      for (std::size_t i = first; i < end; i++) alone[i]++;
    };
    w.write = [&](std::size_t first, std::size_t end) {
      std::lock_guard<std::mutex> g(m);
      // Each item is written only after `alone` has had it.
      for (std::size_t i = first; i < end; i++) {
        EXPECT_EQ(alone[i], 1) << "item " << i;
        order.push_back(i);
      }
      return 0;
    };
    w.spawn = spawnatmost(c.workers);
    startpool(p, {std::max<std::size_t>(1, c.workers), 2, 5, 100}, std::move(w));
    ASSERT_EQ(feedall(p, many(2, 30)), 0);
    std::size_t written = 0;
    EXPECT_EQ(finishpool(p, written), 0);
    EXPECT_EQ(written, 60u);
    EXPECT_EQ(order, upto(60));
    EXPECT_EQ(alone, std::vector<int>(60, 1));
    // One worker is the last: the writer's number when none was made.
    EXPECT_EQ(aloneids.size(), 1u);
    if (c.workers == 0) {
      EXPECT_EQ(aloneids, std::set<std::size_t>{0});
    }
  }
}

// The writer says it is about to wait after writing, on its own thread,
// once each time: the worker's second batch is held until it has.
TEST(FolderPoolWaiting, SaidAfterAWriteBeforeTheWriterWaits) {
  pool p;
  std::mutex m;
  std::condition_variable said;
  std::vector<std::string> events;
  std::set<std::thread::id> sayers;
  poolwork w;
  w.run = [&](std::size_t first, std::size_t end, std::size_t) {
    std::unique_lock<std::mutex> g(m);
    if (first == 4) said.wait(g, [&] { return !sayers.empty(); });
    return end;
  };
  w.write = [&](std::size_t first, std::size_t end) {
    std::lock_guard<std::mutex> g(m);
    events.push_back("write " + std::to_string(first) + "-" + std::to_string(end));
    return 0;
  };
  w.waiting = [&] {
    std::lock_guard<std::mutex> g(m);
    events.push_back("waiting");
    sayers.insert(std::this_thread::get_id());
    said.notify_all();
  };
  ASSERT_EQ(feed(p, 0, 8, true), 0);
  ASSERT_EQ(startpool(p, {1, 1, 4, 100}, std::move(w)), 1u);
  std::size_t written = 0;
  EXPECT_EQ(finishpool(p, written), 0);
  EXPECT_EQ(written, 8u);
  EXPECT_EQ(events, (std::vector<std::string>{"write 0-4", "waiting", "write 4-8"}));
  EXPECT_EQ(sayers, (std::set<std::thread::id>{std::this_thread::get_id()}));
}

// The progress tick comes while the writer waits: the first batch is held
// until the writer has ticked, on its own thread.
TEST(FolderPoolTick, TicksWhileTheWriterWaits) {
  pool p;
  std::mutex m;
  std::condition_variable ticked;
  std::size_t ticks = 0;
  std::set<std::thread::id> tickers;
  poolwork w;
  w.run = [&](std::size_t first, std::size_t end, std::size_t) {
    std::unique_lock<std::mutex> g(m);
    if (first == 0) ticked.wait(g, [&] { return ticks > 0; });
    return end;
  };
  w.write = [](std::size_t, std::size_t) { return 0; };
  w.tick = [&] {
    std::lock_guard<std::mutex> g(m);
    ticks++;
    tickers.insert(std::this_thread::get_id());
    ticked.notify_all();
  };
  ASSERT_EQ(startpool(p, {2, 2, 4, 100}, std::move(w)), 2u);
  ASSERT_EQ(feed(p, 0, 10, true), 0);
  std::size_t written = 0;
  EXPECT_EQ(finishpool(p, written), 0);
  EXPECT_EQ(written, 10u);
  EXPECT_GE(ticks, 1u);
  EXPECT_EQ(tickers, (std::set<std::thread::id>{std::this_thread::get_id()}));
}

// With no thread made the writer's thread runs what is fed as it writes
// it: between the feeds, not only at the end.
TEST(FolderPoolAlone, WritesBetweenTheFeeds) {
  pool p;
  std::vector<span> runs, writes;
  poolwork w;
  w.run = [&](std::size_t first, std::size_t end, std::size_t id) {
    EXPECT_EQ(id, 0u);
    runs.push_back({first, end});
    return end;
  };
  w.write = [&](std::size_t first, std::size_t end) {
    writes.push_back({first, end});
    return 0;
  };
  w.spawn = spawnatmost(0);
  ASSERT_EQ(startpool(p, {4, 2, 4, 100}, std::move(w)), 0u);
  ASSERT_EQ(feed(p, 0, 6, true), 0);
  EXPECT_EQ(writeready(p), 0);
  EXPECT_EQ(runs, (std::vector<span>{{0, 4}, {4, 6}}));
  EXPECT_EQ(writes, (std::vector<span>{{0, 4}, {4, 6}}));
  ASSERT_EQ(feed(p, 1, 2, false), 0);
  ASSERT_EQ(feed(p, 2, 1, true), 0);
  EXPECT_EQ(writeready(p), 0);
  EXPECT_EQ(runs, (std::vector<span>{{0, 4}, {4, 6}, {8, 9}}));
  EXPECT_EQ(writes, (std::vector<span>{{0, 4}, {4, 6}, {6, 8}, {8, 9}}));
  std::size_t written = 0;
  EXPECT_EQ(finishpool(p, written), 0);
  EXPECT_EQ(written, 9u);
}

// Feeding after the feed is closed, or a folder number no count can be
// kept for, appends nothing; the pool goes on.
TEST(FolderPoolFeed, RefusedFeedsAppendNothing) {
  recorder r;
  r.ahead = 100;
  r.lay(many(2, 3));
  pool p;
  ASSERT_EQ(startpool(p, {2, 2, 2, 100}, recording(r)), 2u);
  EXPECT_EQ(feed(p, 0, 3, true), 0);
  EXPECT_EQ(feed(p, poolnone, 4, true), 1);
  EXPECT_EQ(feed(p, poolnone / 2, 4, true), 1);
  EXPECT_EQ(feed(p, 1, 0, true), 0);
  EXPECT_EQ(feed(p, 1, 3, true), 0);
  EXPECT_EQ(closefeed(p), 0);
  EXPECT_EQ(feed(p, 2, 1, true), 1);
  std::size_t written = 0;
  EXPECT_EQ(finishpool(p, written), 0);
  EXPECT_EQ(written, 6u);
  expectwhole(r, {2, 2, 2, 100});
}

// A pool left without finishpool ends its waiting workers as it goes.
TEST(FolderPoolEnd, APoolLeftUnfinishedEndsItsWorkers) {
  std::atomic<std::size_t> ran{0};
  {
    pool p;
    poolwork w;
    w.run = [&ran](std::size_t first, std::size_t end, std::size_t) {
      ran += end - first;
      return end;
    };
    w.write = [](std::size_t, std::size_t) { return 0; };
    ASSERT_EQ(startpool(p, {3, 2, 4, 100}, std::move(w)), 3u);
    ASSERT_EQ(feed(p, 0, 5, true), 0);
  }
  EXPECT_LE(ran.load(), 5u);
}

}  // namespace
