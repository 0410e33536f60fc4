// The archive roots a save is given: a plain value (stored as a Value
// entry), a handle of a shared kind (an Object entry naming its record)
// or a container (an Inline entry tagged with the container's type name).
// Handle and container roots borrow what they save; it must outlive the
// save.
#pragma once

#include <utility>

#include "archive/objects.hpp"
#include "archive/model_records.hpp"

namespace ror::archive {

class ValueRoot final : public ArchiveRoot {
 public:
  explicit ValueRoot(Value v) : v_(std::move(v)) {}
  Result<Entry> to_entry() const override { return Entry(v_); }

 private:
  Value v_;
};

template <HandleTarget T>
class HandleRoot final : public ArchiveRoot {
 public:
  explicit HandleRoot(const Handle<T>& h) : h_(h) {}
  // An interning error reaches the save unchanged.
  Result<Entry> to_entry() const override { return Entry(ObjectRef{ROR_TRY(intern_handle(h_))}); }

 private:
  const Handle<T>& h_;
};

template <class C>
class ContainerRoot final : public ArchiveRoot {
 public:
  explicit ContainerRoot(const C& c) : c_(c) {}
  Result<Entry> to_entry() const override {
    return Entry(Inline{C::kName, ROR_TRY(Container<C>::to_payload(c_))});
  }

 private:
  const C& c_;
};

}  // namespace ror::archive
