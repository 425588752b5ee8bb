// The threads of a folder run, made once and given one task after another
// (the listing of the folders, then the files): a thread costs its making
// and its end once a run, and is made while the others wait, not while
// they work.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

struct crew {
  std::vector<std::thread> threads;
  std::mutex lock;
  std::condition_variable wake, idle;
  const std::function<void()>* task = nullptr;  // the task of the round, the poster's
  std::size_t round = 0;    // rounds posted
  std::size_t wanted = 0;   // threads still to take the round's task
  std::size_t running = 0;  // threads in the round's task
  bool closing = false;
  ~crew();
};

// Makes threads until the crew has `n`, as far as the system gives them;
// returns how many it has.
std::size_t grow(crew& c, std::size_t n);

// Gives `task` to `n` threads of the crew (no more than it has), which run
// it once each; `task` lives until `finish` returns. After the `last` task
// the threads end.
void post(crew& c, std::size_t n, const std::function<void()>& task, bool last = false);

// Waits until every thread given the round's task has ended it.
void finish(crew& c);
