#include "pool.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <limits>
#include <utility>

namespace {

using hold = std::unique_lock<std::mutex>;

// An item's state: no worker has it, a worker runs it, or it is done
// (decided items are done from the start).
constexpr std::uint8_t untaken = 0, taken = 1, done = 2;

poolrun& runat(pool& p, std::size_t n) { return p.runs[n - p.base]; }

// The end of the items a worker may start: the writer's place + ahead.
std::size_t limitof(const pool& p) {
  std::size_t most = std::numeric_limits<std::size_t>::max();
  return p.size.ahead > most - p.passed ? most : p.passed + p.size.ahead;
}

void halt(pool& p) {
  p.halted = true;
  p.wake.notify_all();
  p.ready.notify_all();
}

// A stop asked for halts the pool; the question is asked under the lock,
// so that no batch is taken once the writer has seen the stop.
void checkstop(pool& p) {
  if (!p.halted && p.work.stopping && p.work.stopping()) halt(p);
}

void mark(pool& p, std::size_t first, std::size_t end, std::uint8_t s) {
  std::fill(p.state.begin() + static_cast<std::ptrdiff_t>(first), p.state.begin() + static_cast<std::ptrdiff_t>(end), s);
}

// Where the next batch comes from: a span given back (`given` its place)
// or a run (`run`, and `prev` the open run before it).
struct source {
  std::size_t given = poolnone, run = poolnone, prev = poolnone;
};

// How crowded folder `f` is for one more worker: 0 below perfolder, else
// the workers in it; at `most` it is full.
std::size_t crowd(const pool& p, std::size_t f) {
  std::size_t n = p.infolder[f];
  return n < p.size.perfolder ? 0 : n;
}

// The earliest takeable batch in a folder below perfolder: given back
// first, then the runs in the log's order up to the limit. Where there is
// none, the earliest of those in the least crowded folder that is not full.
bool find(pool& p, source& at) {
  if (p.size.held) return false;
  const std::size_t most = p.size.most;
  std::size_t best = most;  // the crowd of the batch found
  for (std::size_t g = 0; g < p.given.size(); g++) {
    std::size_t c = crowd(p, p.given[g].folder);
    if (c >= most) continue;
    if (at.given == poolnone || c < best || (c == best && p.given[g].first < p.given[at.given].first)) {
      at.given = g;
      best = c;
    }
  }
  if (at.given != poolnone && best == 0) return true;
  std::size_t limit = limitof(p);
  for (std::size_t s = p.open, prev = poolnone; s != poolnone; prev = s, s = runat(p, s).after) {
    const poolrun& r = runat(p, s);
    // Every later run starts past this one's untaken items.
    if (r.next >= limit) break;
    std::size_t c = crowd(p, r.folder);
    if (c >= best) continue;
    at = {poolnone, s, prev};
    best = c;
    if (c == 0) break;
  }
  return best < most;
}

// Takes the run `s` out of the open runs, and frees the runs at the front
// that are wholly taken.
void unlink(pool& p, std::size_t s, std::size_t prev) {
  std::size_t after = runat(p, s).after;
  if (prev == poolnone) p.open = after;
  else runat(p, prev).after = after;
  if (p.last == s) p.last = prev;
  while (!p.runs.empty() && p.runs.front().next == p.runs.front().end) {
    p.runs.pop_front();
    p.base++;
  }
}

// Takes the earliest takeable batch into `b`; false when there is none or
// the pool is halted.
bool take(pool& p, poolspan& b) {
  checkstop(p);
  source at;
  if (p.halted || !find(p, at)) return false;
  if (at.given != poolnone) {
    b = p.given[at.given];
    p.given[at.given] = p.given.back();
    p.given.pop_back();
  } else {
    poolrun& r = runat(p, at.run);
    std::size_t end = std::min(r.end, limitof(p));
    b = {r.next, r.next + std::min(p.size.batch, end - r.next), r.folder};
    r.next = b.end;
    if (r.next == r.end) unlink(p, at.run, at.prev);
  }
  mark(p, b.first, b.end, taken);
  p.infolder[b.folder]++;
  return true;
}

// Wakes one more waiting worker where a batch is there for it; it wakes
// the next in turn.
void chain(pool& p) {
  source at;
  if (p.idle > 0 && !p.halted && find(p, at)) p.wake.notify_one();
}

void markdone(pool& p, std::size_t first, std::size_t end) {
  mark(p, first, end, done);
  if (p.awaited >= first && p.awaited < end) p.ready.notify_one();
}

// Runs the batch `b` as worker `id`. A run cut short by memory gives the
// rest back and true, where `mayleave` and another worker still takes;
// otherwise the rest is run again, or counted done when none of it ran.
bool runbatch(pool& p, hold& h, poolspan b, std::size_t id, bool mayleave) {
  bool left = false;
  for (;;) {
    h.unlock();
    std::size_t reached = std::clamp(p.work.run(b.first, b.end, id), b.first, b.end);
    h.lock();
    markdone(p, b.first, reached);
    if (reached == b.end) break;
    if (mayleave && p.taking > 1) {
      mark(p, reached, b.end, untaken);
      // Each worker gives back once, and startpool made room for one each.
      p.given.push_back({reached, b.end, b.folder});
      left = true;
      break;
    }
    if (reached == b.first) {
      if (p.work.alone) {
        h.unlock();
        p.work.alone(b.first, b.end, id);
        h.lock();
      }
      markdone(p, reached, b.end);
      break;
    }
    b.first = reached;
  }
  p.infolder[b.folder]--;
  chain(p);
  return left;
}

// The worker's next batch: waits until one is there; false when the
// worker is to end (the pool halted, or every item fed and taken).
bool next(pool& p, hold& h, poolspan& b) {
  for (;;) {
    if (p.sidewanted > 0) {
      p.sidewanted--;
      p.siderunning++;
      const std::function<void()>& task = *p.side;
      h.unlock();
      task();
      h.lock();
      if (--p.siderunning == 0 && p.sidewanted == 0) p.sidedone.notify_all();
      continue;
    }
    if (take(p, b)) return true;
    if (p.halted || (p.closed && p.open == poolnone && p.given.empty())) return false;
    p.idle++;
    p.wake.wait(h);
    p.idle--;
  }
}

// A worker's thread. It allocates nothing: the items' states and the
// folders' counts are grown by feed, the room for spans given back by
// startpool, so no memory it lacks can lose an item.
void worker(pool& p, std::size_t id) {
  if (p.work.onstart) p.work.onstart();
  hold h(p.lock);
  poolspan b;
  while (next(p, h, b)) {
    chain(p);
    if (runbatch(p, h, b, id, true)) break;
  }
  p.taking--;
  p.ready.notify_one();
}

int startthread(pool& p, std::thread& t, std::function<void()> body) {
  try {
    if (p.work.spawn) return p.work.spawn(t, std::move(body));
    t = std::thread(std::move(body));
    return 0;
  } catch (const std::exception&) {
    return 1;
  }
}

// Writes what is done from the writer's place on; with `wait`, waits for
// each item to the end. Items never started once the pool is halted are
// passed; with no worker that takes, this thread runs the items. 1 when
// the log is broken.
int drain(pool& p, hold& h, bool wait) {
  using clock = std::chrono::steady_clock;
  auto due = clock::now() + std::chrono::milliseconds(100);
  bool told = true;  // `waiting` was called since the last write
  for (;;) {
    checkstop(p);
    if (p.broken) return 1;
    std::size_t w = p.passed, n = p.state.size();
    if (w == n) return 0;
    std::uint8_t s = p.state[w];
    std::size_t e = w + 1;
    while (e < n && p.state[e] == s) e++;
    if (s == done) {
      h.unlock();
      int bad = p.work.write(w, e);
      h.lock();
      p.passed = e;
      p.written += e - w;
      told = false;
      if (bad != 0) {
        p.broken = true;
        halt(p);
        return 1;
      }
      chain(p);
      continue;
    }
    if (s == untaken && p.halted) {
      p.passed = e;
      continue;
    }
    poolspan b;
    if (s == untaken && p.taking == 0 && take(p, b)) {
      runbatch(p, h, b, p.threads.size(), false);
      continue;
    }
    if (!wait) return 0;
    if (!told && p.work.waiting) {
      // The item may be done once the lock is taken again: looked at anew.
      told = true;
      h.unlock();
      p.work.waiting();
      h.lock();
      continue;
    }
    p.awaited = w;
    if (!p.work.tick) {
      p.ready.wait(h);
    } else if (p.ready.wait_until(h, due) == std::cv_status::timeout) {
      due = clock::now() + std::chrono::milliseconds(100);
      p.awaited = poolnone;
      h.unlock();
      p.work.tick();
      h.lock();
    }
    p.awaited = poolnone;
  }
}

}  // namespace

std::size_t startpool(pool& p, const poolsize& s, poolwork w) {
  p.size = s;
  p.size.workers = std::max<std::size_t>(1, s.workers);
  p.size.perfolder = std::max<std::size_t>(1, s.perfolder);
  p.size.batch = std::max<std::size_t>(1, s.batch);
  p.size.ahead = std::max<std::size_t>(1, s.ahead);
  p.size.most = std::max(p.size.perfolder, s.most);
  p.work = std::move(w);
  try {
    p.threads.reserve(p.size.workers);
    p.given.reserve(p.size.workers);
  } catch (const std::exception&) {
    return 0;
  }
  // Every worker asked for counts as taking from the start, so that the
  // first made does not take itself for the last while the others are
  // being made; those the system does not give are taken off after.
  {
    std::lock_guard<std::mutex> g(p.lock);
    p.taking = p.size.workers;
  }
  for (std::size_t i = 0; i < p.size.workers; i++) {
    std::thread t;
    if (startthread(p, t, [&p, i] { worker(p, i); }) != 0) break;
    p.threads.push_back(std::move(t));
  }
  std::lock_guard<std::mutex> g(p.lock);
  p.taking -= p.size.workers - p.threads.size();
  return p.threads.size();
}

int feed(pool& p, std::size_t folder, std::size_t count, bool work) {
  if (count == 0) return 0;
  std::lock_guard<std::mutex> g(p.lock);
  if (p.closed || (work && folder >= p.infolder.max_size())) return 1;
  std::size_t first = p.state.size();
  bool merge = work && p.last != poolnone && runat(p, p.last).end == first && runat(p, p.last).folder == folder;
  try {
    if (work && folder >= p.infolder.size()) p.infolder.resize(folder + 1, 0);
    p.state.resize(first + count, work ? untaken : done);
    if (work && !merge) p.runs.push_back({first, first, first, folder, poolnone});
  } catch (const std::exception&) {
    p.state.resize(first);
    return 1;
  }
  if (!work) return 0;
  if (!merge) {
    std::size_t n = p.base + p.runs.size() - 1;
    if (p.last != poolnone) runat(p, p.last).after = n;
    else p.open = n;
    p.last = n;
  }
  runat(p, p.last).end = first + count;
  if (p.idle > 0) p.wake.notify_one();
  return 0;
}

std::size_t aside(pool& p, std::size_t n, const std::function<void()>& task) {
  std::lock_guard<std::mutex> g(p.lock);
  p.side = &task;
  p.sidewanted = std::min(n, p.threads.size());
  if (p.sidewanted > 0) p.wake.notify_all();
  return p.sidewanted;
}

void finishaside(pool& p) {
  hold h(p.lock);
  p.sidedone.wait(h, [&] { return p.sidewanted == 0 && p.siderunning == 0; });
  p.side = nullptr;
}

void spreadout(pool& p, std::size_t perfolder, std::size_t most) {
  std::lock_guard<std::mutex> g(p.lock);
  p.size.perfolder = std::max<std::size_t>(1, perfolder);
  p.size.most = std::max(p.size.perfolder, most);
  p.size.held = false;
  chain(p);
  p.wake.notify_all();
}

int writeready(pool& p) {
  hold h(p.lock);
  return drain(p, h, false);
}

int closefeed(pool& p) {
  std::lock_guard<std::mutex> g(p.lock);
  p.closed = true;
  p.wake.notify_all();
  return 0;
}

int finishpool(pool& p, std::size_t& written) {
  hold h(p.lock);
  p.closed = true;
  p.wake.notify_all();
  drain(p, h, true);
  // Every item is written, or the run ends early: the workers end once
  // their batches in flight do.
  halt(p);
  h.unlock();
  for (std::thread& t : p.threads) t.join();
  p.threads.clear();
  h.lock();
  written = p.written;
  return p.written == p.state.size() ? 0 : 1;
}

pool::~pool() {
  {
    std::lock_guard<std::mutex> g(lock);
    closed = true;
    halt(*this);
  }
  for (std::thread& t : threads) t.join();
}
