// A word shared between the runtime's timer thread and the worker thread.
#ifndef KAVLOR_RUNTIME_RELAXED_ATOMIC_H
#define KAVLOR_RUNTIME_RELAXED_ATOMIC_H

#include <atomic>

// Reads and writes like a plain T, but every access is an atomic operation
// with relaxed order: a reader sees some value written before (possibly one
// tick old), never a torn one, and the program stays free of data races.
// Copying copies the current value, so records holding these stay copyable.
// Pass `.load()` (or a cast) where a plain T is needed, e.g. to printf.
template <typename T>
class relaxed_atomic {
 public:
  constexpr relaxed_atomic(T v = T()) noexcept : value_(v) {}
  relaxed_atomic(const relaxed_atomic& other) noexcept : value_(other.load()) {}
  relaxed_atomic& operator=(const relaxed_atomic& other) noexcept {
    store(other.load());
    return *this;
  }
  relaxed_atomic& operator=(T v) noexcept {
    store(v);
    return *this;
  }
  operator T() const noexcept { return load(); }

  T load() const noexcept { return value_.load(std::memory_order_relaxed); }
  void store(T v) noexcept { value_.store(v, std::memory_order_relaxed); }
  // Atomic read-modify-write: returns the value before.
  T exchange(T v) noexcept {
    return value_.exchange(v, std::memory_order_relaxed);
  }

 private:
  std::atomic<T> value_;
  static_assert(std::atomic<T>::is_always_lock_free,
                "shared words must be lock-free (they are touched from a signal handler)");
};

#endif  // KAVLOR_RUNTIME_RELAXED_ATOMIC_H
