#include "crew.h"

#include <algorithm>
#include <cstdlib>
#include <exception>

#include "platform.h"

namespace {

void member(crew& c) {
  quietthread();
  // The thread's own memory arena is made now, while the crew waits,
  // rather than at its first task, when making it stops every thread.
  std::free(std::malloc(1));
  std::unique_lock<std::mutex> hold(c.lock);
  std::size_t seen = 0;
  for (;;) {
    auto posted = [&] { return c.round != seen && c.wanted > 0; };
    c.wake.wait(hold, [&] { return posted() || c.closing; });
    if (!posted()) return;
    seen = c.round;
    c.wanted--;
    c.running++;
    const std::function<void()>& task = *c.task;
    hold.unlock();
    task();
    hold.lock();
    if (--c.running == 0 && c.wanted == 0) c.idle.notify_all();
    // After the last task the thread ends at once, not at the run's end.
    if (c.closing) return;
  }
}

int addthread(crew& c) {
  try {
    c.threads.emplace_back([&c] { member(c); });
  } catch (const std::exception&) {
    return 1;
  }
  return 0;
}

}  // namespace

std::size_t grow(crew& c, std::size_t n) {
  while (c.threads.size() < n) {
    if (addthread(c) == 0) continue;
    // Small stacks are refused where the C library or its tools need more
    // for each thread (a sanitizer's own data): the usual size then, tried
    // once, when not even the first thread could be made.
    if (!c.threads.empty()) break;
    threadstacks(std::size_t{8} << 20);
    if (addthread(c) != 0) break;
  }
  return c.threads.size();
}

void post(crew& c, std::size_t n, const std::function<void()>& task, bool last) {
  std::lock_guard<std::mutex> hold(c.lock);
  c.task = &task;
  c.closing = last;
  c.round++;
  c.wanted = std::min(n, c.threads.size());
  c.wake.notify_all();
}

void finish(crew& c) {
  std::unique_lock<std::mutex> hold(c.lock);
  c.idle.wait(hold, [&] { return c.running == 0 && c.wanted == 0; });
  c.task = nullptr;
}

crew::~crew() {
  {
    std::lock_guard<std::mutex> hold(lock);
    closing = true;
    wake.notify_all();
  }
  for (std::thread& t : threads) t.join();
}
