// The workers of a folder run and its one ordered writer.
//
// Items are numbered in the log's order and fed in runs of one folder as
// the walk finds them. Workers take batches of consecutive items of one
// folder; each batch's results wait for the writer, which writes the items
// in their order as soon as each is there. One count, `ahead`, says how far
// past the writer a worker may start, so that the results waiting are few.
//
// Why this shape:
// - One lock guards all of it, and no atomics: a worker takes the lock
//   once a batch (it ends one and takes the next under one hold), the
//   writer once for each range it writes and each wake-up, and it is never
//   held across `run` or `write`. Counters outside the lock would save a
//   few hundred locks a second and make the end of a run hard to prove.
// - Batches: a lock and a wake-up cost about what a small file costs, so a
//   worker takes up to `batch` files at once.
// - `perfolder` workers in one folder: creating and renaming files takes
//   the folder's lock in the kernel, and more workers there only wait for
//   each other. A worker takes the earliest batch whose folder has fewer,
//   so that the batches in flight spread across folders where the tree has
//   them; the caller chooses the figure (it is lower on a disk than on a
//   file system in memory). Where every folder with a batch has as many
//   (the last folders of a run), a worker joins the one with fewest, up to
//   `most`, rather than wait while the last folders are run one worker
//   each.
// - Nothing polls: workers sleep until an item is fed, a folder has room
//   or the writer moves on; the writer sleeps until the item it writes next
//   is done. Only when a progress tick is asked for does the writer wake,
//   at most ten times a second, while it waits.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

// The pool's settings; a figure of 0 counts as 1.
struct poolsize {
  std::size_t workers = 1;    // threads to make
  std::size_t perfolder = 4;  // workers in one folder at once while another folder has a batch
  std::size_t batch = 32;     // items a worker takes at once, at most
  std::size_t ahead = 1024;   // no item at or past the writer's place + ahead is started
  std::size_t most = 0;       // workers in one folder at once, at most; below perfolder counts as perfolder
  bool held = false;          // no batch is taken until spreadout
};

// What the pool does with the items. The callbacks must not throw; `run`
// and `write` are called without the pool's lock held, `stopping` with it
// (it must be quick and not call the pool).
struct poolwork {
  // Runs items [first, end), all of one folder, on worker `worker` (0 up to
  // the workers made, less one; the writer's own thread, when no worker
  // takes, is the number of workers made: 0 when none was). Returns
  // the end of the items it ran: `end`, or less when memory ran short. The
  // rest then goes to the other workers and this one takes no more, unless
  // it is the last that takes: it is given the rest again at once, and
  // where it ran none of it, the rest is given to `alone` (when there is
  // one) and then counts as done as it is.
  std::function<std::size_t(std::size_t first, std::size_t end, std::size_t worker)> run;
  // Items [first, end) that the last worker that takes gave back without
  // running any: it runs them as it can (short of memory, each fails so),
  // on that worker. May be empty.
  std::function<void(std::size_t first, std::size_t end, std::size_t worker)> alone;
  // Writes items [first, end), each done or decided, on the writer's
  // thread; 1 when the log is broken: no new batch starts and nothing more
  // is written.
  std::function<int(std::size_t first, std::size_t end)> write;
  // True once the run is to stop: the batches in flight end, no new one
  // starts, and the items never started are not written. May be empty.
  std::function<bool()> stopping;
  // The progress line, at most ten times a second while the writer waits.
  // May be empty.
  std::function<void()> tick;
  // Called on the writer's thread, without the lock, each time it is about
  // to wait for the item it writes next after writing some (the log flushes
  // the lines it gathered there). May be empty.
  std::function<void()> waiting;
  // The first thing each worker's thread does (it may block signals there).
  // May be empty.
  std::function<void()> onstart;
  // Makes the thread of a worker that runs `body`; 1 when the system gives
  // none. Empty: a std::thread.
  std::function<int(std::thread& t, std::function<void()> body)> spawn;
};

constexpr std::size_t poolnone = ~std::size_t{0};

// A run of items of one folder to be worked, fed at once or in turn.
struct poolrun {
  std::size_t first = 0, end = 0;  // its items, [first, end)
  std::size_t next = 0;            // the first item no worker has taken
  std::size_t folder = 0;          // the folder of its items
  std::size_t after = poolnone;    // the next run with items untaken
};

// Items [first, end) of one folder.
struct poolspan {
  std::size_t first = 0, end = 0, folder = 0;
};

struct pool {
  poolsize size = {};                      // the settings startpool was given
  poolwork work = {};                      // the callbacks startpool was given
  std::vector<std::thread> threads = {};   // the workers made
  std::mutex lock = {};                    // guards every field below
  std::condition_variable wake = {};       // a worker waits here for a batch
  std::condition_variable ready = {};      // the writer waits here for the item it writes next
  std::vector<std::uint8_t> state = {};    // by item: untaken, taken or done
  std::deque<poolrun> runs = {};           // the runs fed to work, from the earliest with items untaken
  std::size_t base = 0;                    // the number of runs.front() among all runs fed
  std::size_t open = poolnone;             // the earliest run with items untaken, by number
  std::size_t last = poolnone;             // the latest run with items untaken, by number
  std::vector<std::size_t> infolder = {};  // by folder: workers in it now
  std::vector<poolspan> given = {};        // items given back by workers that left; room for one each
  std::size_t passed = 0;                  // items the writer has passed, written or skipped
  std::size_t written = 0;                 // items written
  std::size_t awaited = poolnone;          // the item the writer waits for
  std::size_t idle = 0;                    // workers waiting for a batch
  std::size_t taking = 0;                  // workers that still take batches
  bool closed = false;                     // no more items come
  bool halted = false;                     // no new batch starts: a stop or a broken log
  bool broken = false;                     // a write said the log is broken
  const std::function<void()>* side = nullptr;  // a task idle workers run once each before batches, the poster's
  std::size_t sidewanted = 0;              // workers still to take it
  std::size_t siderunning = 0;             // workers in it
  std::condition_variable sidedone = {};   // the poster waits here for the task's end
  pool() = default;
  pool(const pool&) = delete;
  pool& operator=(const pool&) = delete;
  ~pool();  // a pool never finished is halted, and its workers joined
};

// Makes the workers, as many as asked or as the system gives (a failed
// start leaves the pool with those made); returns how many. With none, the
// writer's thread runs the items itself, in order, as it comes to them.
std::size_t startpool(pool& p, const poolsize& s, poolwork w);

// Appends `count` items of folder `folder` (a small number: the pool keeps
// a count for every folder up to the highest fed). `work` false: decided
// already, to be written only, never given to a worker. May come before
// startpool. 1 when memory ran short or the feed is closed: nothing is
// appended.
int feed(pool& p, std::size_t folder, std::size_t count, bool work);

// Gives `task` to `n` workers (no more than were made), each of which runs
// it once before it takes a batch again; `task` must not throw and lives
// until finishaside returns. Returns how many will run it (0 with no
// worker made). After startpool only.
std::size_t aside(pool& p, std::size_t n, const std::function<void()>& task);

// Waits until every worker given the task has ended it.
void finishaside(pool& p);

// A pool started `held` takes batches from now on, `perfolder` and `most`
// as in poolsize.
void spreadout(pool& p, std::size_t perfolder, std::size_t most);

// Writes what is done without waiting (with no workers made, runs what is
// fed first, in order); 1 once the log is broken. After startpool only.
int writeready(pool& p);

// No more items come.
int closefeed(pool& p);

// Closes the feed, writes to the end (or until the run stops or the log
// breaks) and ends the workers. `written`: the items given to `write`; 0
// when that is every item fed, 1 otherwise. Allocates nothing.
int finishpool(pool& p, std::size_t& written);
