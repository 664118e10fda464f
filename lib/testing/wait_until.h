// Test helper: a bounded wait for a condition, polled at an interval.
#ifndef KAVLOR_LIB_TESTING_WAIT_UNTIL_H
#define KAVLOR_LIB_TESTING_WAIT_UNTIL_H

#include <chrono>
#include <functional>
#include <thread>

// Polls `condition` every `interval` seconds until it holds or `timeout`
// seconds have passed; returns whether it held. Sleeps cut short by a signal
// are resumed, so the runtime's SIGALRM timer does not shorten the bound.
inline bool wait_until(const std::function<bool()>& condition, double timeout,
                       double interval = 0.01) {
  using clock = std::chrono::steady_clock;
  const auto deadline = clock::now() + std::chrono::duration<double>(timeout);
  for (;;) {
    if (condition()) return true;
    if (clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::duration<double>(interval));
  }
}

#endif  // KAVLOR_LIB_TESTING_WAIT_UNTIL_H
