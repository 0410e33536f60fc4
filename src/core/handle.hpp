// Shared handles: every single-zone object (a node registry, a sub-mesh, a
// finite-element sub-space, a field zone, a matrix block, a sub-model, an
// evolution curve) lives in one shared block together with its own
// reader-writer lock. Containers and Python objects hold handles.
//
// Identity is the address of the shared block. Guards hold their own
// counted reference, so a guard keeps the object alive after every handle
// is gone. Locks are not re-entrant: never take an object's lock twice on
// one thread (deduplicate handles by identity first).
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <utility>

namespace ror {

// Short type name shown by a handle, e.g. "SubMesh". Every type held in a
// Handle declares `static constexpr const char* kHandleName`.
template <class T>
concept HandleTarget = requires { T::kHandleName; };

// Run-time type identity of a handle's target: one tag object per type.
struct HandleType {
  const char* name;
};
template <class T>
inline constexpr HandleType kHandleTypeOf{T::kHandleName};

template <class T>
struct HandleBlock {
  template <class... Args>
  explicit HandleBlock(Args&&... args) : value(std::forward<Args>(args)...) {}
  mutable std::shared_mutex lock;
  T value;
};

// "<Name #abc123>": the low 24 bits of the block address, lower-case hex.
std::string handle_display(const char* name, const void* address);
// "#abc123": the identity part of that display alone.
std::string short_identity(const void* address);

template <class T>
class ReadGuard {
 public:
  explicit ReadGuard(std::shared_ptr<HandleBlock<T>> b) : b_(std::move(b)), l_(b_->lock) {}
  const T& operator*() const { return b_->value; }
  const T* operator->() const { return &b_->value; }
  const T& get() const { return b_->value; }

 private:
  std::shared_ptr<HandleBlock<T>> b_;
  std::shared_lock<std::shared_mutex> l_;
};

template <class T>
class WriteGuard {
 public:
  explicit WriteGuard(std::shared_ptr<HandleBlock<T>> b) : b_(std::move(b)), l_(b_->lock) {}
  T& operator*() const { return b_->value; }
  T* operator->() const { return &b_->value; }
  T& get() const { return b_->value; }

 private:
  std::shared_ptr<HandleBlock<T>> b_;
  std::unique_lock<std::shared_mutex> l_;
};

template <class T>
class Handle {
 public:
  template <class... Args>
  static Handle make(Args&&... args) {
    return Handle(std::make_shared<HandleBlock<T>>(std::forward<Args>(args)...));
  }
  static Handle adopt(T value) { return make(std::move(value)); }

  ReadGuard<T> read() const { return ReadGuard<T>(b_); }
  WriteGuard<T> write() const { return WriteGuard<T>(b_); }

  // Identity address (the shared block).
  const void* id() const { return b_.get(); }
  friend bool same(const Handle& a, const Handle& b) { return a.b_ == b.b_; }
  bool operator==(const Handle& o) const { return b_ == o.b_; }

  std::string display() const { return handle_display(T::kHandleName, b_.get()); }
  static const HandleType* type() { return &kHandleTypeOf<T>; }

  // Access without the lock, for callers that already hold a guard on this
  // very object (or own it exclusively).
  T& unlocked() const { return b_->value; }

 private:
  explicit Handle(std::shared_ptr<HandleBlock<T>> b) : b_(std::move(b)) {}
  std::shared_ptr<HandleBlock<T>> b_;
  friend class AnyHandle;
};

// A handle of any target type, with its run-time type; `as<T>()` gives the
// typed handle back when the type matches.
class AnyHandle {
 public:
  template <class T>
  AnyHandle(const Handle<T>& h) : p_(h.b_), type_(Handle<T>::type()) {}
  const HandleType* type() const { return type_; }
  const void* id() const { return p_.get(); }
  template <class T>
  bool is() const {
    return type_ == Handle<T>::type();
  }
  template <class T>
  Handle<T> as() const {
    return Handle<T>(std::static_pointer_cast<HandleBlock<T>>(p_));
  }

 private:
  std::shared_ptr<void> p_;
  const HandleType* type_;
};

// Runs fn on the object under its shared lock and returns fn's result.
template <class T, class F>
auto with_read(const Handle<T>& h, F&& fn) {
  auto g = h.read();
  return fn(g.get());
}

// Runs fn on the object under its exclusive lock and returns fn's result.
template <class T, class F>
auto with_write(const Handle<T>& h, F&& fn) {
  auto g = h.write();
  return fn(g.get());
}

struct HandleHash {
  template <class T>
  std::size_t operator()(const Handle<T>& h) const {
    return std::hash<const void*>()(h.id());
  }
};

}  // namespace ror
