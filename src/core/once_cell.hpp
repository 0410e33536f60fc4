// A cell written at most once: the first value stored wins, later stores
// (also racing ones) get the stored value back and drop their own. Readers
// never block once the cell is filled. Emptying is only allowed while the
// owner holds its object's exclusive lock (no concurrent readers).
#pragma once

#include <atomic>
#include <memory>

namespace ror {

template <class T>
class OnceCell {
 public:
  OnceCell() = default;
  OnceCell(const OnceCell&) : OnceCell() {}  // caches are not copied
  OnceCell& operator=(const OnceCell&) {
    clear();
    return *this;
  }
  ~OnceCell() { clear(); }

  const T* get() const { return p_.load(std::memory_order_acquire); }

  // Stores `value` unless the cell is already filled; returns the stored one.
  const T& set(T value) {
    T* fresh = new T(std::move(value));
    T* expected = nullptr;
    if (p_.compare_exchange_strong(expected, fresh, std::memory_order_acq_rel)) return *fresh;
    delete fresh;
    return *expected;
  }

  template <class F>
  const T& get_or_init(F&& make) {
    if (const T* v = get()) return *v;
    return set(make());
  }

  void clear() { delete p_.exchange(nullptr, std::memory_order_acq_rel); }

 private:
  std::atomic<T*> p_{nullptr};
};

}  // namespace ror
