// The writer and the reader of described records (describe.hpp): both walk
// the record's one description, so the two directions cannot drift apart.
//
// Field encodings, by the field's type (codec.hpp gives the byte forms):
//   bool, std::uint8_t, std::uint32_t, std::uint64_t, std::int64_t,
//   double, std::string    boolean, one raw byte, unsigned (32-bit checked
//                          on read), unsigned, zigzag signed, f64, text
//   std::vector<double>, std::vector<std::uint32_t>, std::vector<std::string>,
//   std::vector<bool>, List<double>, List<std::uint32_t>
//                          the codec's list forms
//   std::vector<T>         the count, then each element (grown element by
//                          element on read: the count is not trusted)
//   std::optional<T>       an option tag, then the value when present
//   std::pair<A, B>        A then B
//   Ref<T>                 the object id of the handle (portable.hpp)
//   a zone list (Mesh ...) the count, then each zone's object id; on read
//                          every zone passes the aggregate's add_sub
//   as_variant(e, n)       the variant index, below n on read
//   a described record     its fields, nested (named reader when it has a
//                          kName)
// Every fault of a read is a serialization error; a check of the
// description that fails with a plain error becomes the record's custom
// fault (its display text).
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "codec/codec.hpp"
#include "codec/describe.hpp"
#include "codec/portable.hpp"
#include "core/error.hpp"

namespace ror::archive {

// Counts the fields of a description (the checks are not fields).
class FieldCounter {
 public:
  template <class... Fs>
  Status operator()(Fs&&...) {
    n_ += sizeof...(Fs);
    return {};
  }
  template <class F>
  Status check(F&&) {
    return {};
  }
  std::size_t count() const { return n_; }

 private:
  std::size_t n_ = 0;
};

template <class R>
concept Described = std::default_initializable<R> && requires(R& r, FieldCounter& v) {
  { R::describe(r, v) } -> std::same_as<Status>;
};

template <class R>
concept NamedRecord = Described<R> && requires {
  { R::kName } -> std::convertible_to<std::string_view>;
};

// An aggregate of zone handles admitted one by one (a Mesh).
template <class T>
concept ZoneList = std::default_initializable<T> && requires(T& t) {
  t.subs.front();
  { t.add_sub(t.subs.front()) } -> std::same_as<Status>;
};

// "struct {kName} with {n} elements", n counted from the description; one
// string per record type, alive for the whole run (readers borrow it).
template <NamedRecord R>
const char* record_name() {
  static const std::string name = [] {
    R r;
    FieldCounter c;
    (void)R::describe(r, c);
    const std::size_t n = c.count();
    return "struct " + std::string(std::string_view(R::kName)) + " with " + std::to_string(n) +
           (n == 1 ? " element" : " elements");
  }();
  return name.c_str();
}

// The encoding of one field type: write(Writer&, const T&) and
// read(Reader&, T&). Declared for the types listed above only.
template <class T>
struct Field;

class RecordWriter {
 public:
  explicit RecordWriter(Writer& w) : w_(w) {}

  template <class... Fs>
  Status operator()(const Fs&... fields) {
    Status s;
    ((s = put(fields)).ok() && ...);
    return s;
  }
  template <class F>
  Status check(F&&) {
    return {};
  }

 private:
  template <class T>
  Status put(const T& f) {
    return Field<T>::write(w_, f);
  }
  template <class E>
  Status put(const VariantField<E>& f) {
    w_.variant(static_cast<std::uint32_t>(f.value));
    return {};
  }

  Writer& w_;
};

class RecordReader {
 public:
  explicit RecordReader(Reader& r) : r_(r) {}

  template <class... Fs>
  Status operator()(Fs&&... fields) {
    Status s;
    ((s = get(fields)).ok() && ...);
    return s;
  }
  template <class F>
  Status check(F&& fn) {
    Status s = fn();
    if (s.ok() || s.error().kind() == ErrorKind::Serialization) return s;
    return custom_fault(s.error());
  }

 private:
  template <class T>
  Status get(T& f) {
    return Field<T>::read(r_, f);
  }
  template <class E>
  Status get(VariantField<E>& f) {
    f.value = static_cast<std::remove_const_t<E>>(ROR_TRY(r_.variant(f.count)));
    return {};
  }

  Reader& r_;
};

// ---- field encodings -------------------------------------------------------

// The types the codec reads and writes with one method of the same name
// on both sides.
#define ROR_ARCHIVE_CODEC_FIELD(Type, method)       \
  template <>                                       \
  struct Field<Type> {                              \
    static Status write(Writer& w, const Type& v) { \
      w.method(v);                                  \
      return {};                                    \
    }                                               \
    static Status read(Reader& r, Type& v) {        \
      v = ROR_TRY(r.method());                      \
      return {};                                    \
    }                                               \
  };
ROR_ARCHIVE_CODEC_FIELD(bool, boolean)
ROR_ARCHIVE_CODEC_FIELD(std::uint8_t, u8)
ROR_ARCHIVE_CODEC_FIELD(std::uint32_t, u32)
ROR_ARCHIVE_CODEC_FIELD(std::uint64_t, u64)
ROR_ARCHIVE_CODEC_FIELD(std::int64_t, i64)
ROR_ARCHIVE_CODEC_FIELD(double, f64)
ROR_ARCHIVE_CODEC_FIELD(std::string, text)
ROR_ARCHIVE_CODEC_FIELD(std::vector<double>, f64s)
ROR_ARCHIVE_CODEC_FIELD(std::vector<std::uint32_t>, u32s)
ROR_ARCHIVE_CODEC_FIELD(std::vector<std::string>, texts)
ROR_ARCHIVE_CODEC_FIELD(std::vector<bool>, bools)
#undef ROR_ARCHIVE_CODEC_FIELD

template <class Vec>
struct Field<List<double, Vec>> {
  static Status write(Writer& w, const List<double, Vec>& v) {
    w.f64s(v.view());
    return {};
  }
  static Status read(Reader& r, List<double, Vec>& v) {
    v.set(ROR_TRY(r.f64s<Vec>()));
    return {};
  }
};
template <>
struct Field<List<std::uint32_t>> {
  static Status write(Writer& w, const List<std::uint32_t>& v) {
    w.u32s(v.view());
    return {};
  }
  static Status read(Reader& r, List<std::uint32_t>& v) {
    v.set(ROR_TRY(r.u32s()));
    return {};
  }
};

template <class T>
struct Field<std::vector<T>> {
  static Status write(Writer& w, const std::vector<T>& v) {
    w.u64(v.size());
    for (const T& e : v) ROR_TRY(Field<T>::write(w, e));
    return {};
  }
  static Status read(Reader& r, std::vector<T>& v) {
    const std::uint64_t n = ROR_TRY(r.u64());
    v.clear();
    for (std::uint64_t i = 0; i < n; ++i) {
      T e{};
      ROR_TRY(Field<T>::read(r, e));
      v.push_back(std::move(e));
    }
    return {};
  }
};

template <class T>
struct Field<std::optional<T>> {
  static Status write(Writer& w, const std::optional<T>& v) {
    w.option_tag(v.has_value());
    if (v) return Field<T>::write(w, *v);
    return {};
  }
  static Status read(Reader& r, std::optional<T>& v) {
    v.reset();
    if (!ROR_TRY(r.option_tag())) return {};
    T e{};
    ROR_TRY(Field<T>::read(r, e));
    v = std::move(e);
    return {};
  }
};

template <class A, class B>
struct Field<std::pair<A, B>> {
  static Status write(Writer& w, const std::pair<A, B>& v) {
    ROR_TRY(Field<A>::write(w, v.first));
    return Field<B>::write(w, v.second);
  }
  static Status read(Reader& r, std::pair<A, B>& v) {
    ROR_TRY(Field<A>::read(r, v.first));
    return Field<B>::read(r, v.second);
  }
};

template <HandleTarget T>
struct Field<Ref<T>> {
  static Status write(Writer& w, const Ref<T>& v) { return write_handle(w, *v); }
  static Status read(Reader& r, Ref<T>& v) {
    v = Ref<T>(ROR_TRY(read_handle<T>(r)));
    return {};
  }
};

template <ZoneList T>
  requires(!Described<T>)
struct Field<T> {
  using Part = typename HandleTargetOf<std::remove_cvref_t<decltype(std::declval<T&>().subs.front())>>::type;
  static Status write(Writer& w, const T& v) { return write_handles(w, v.subs); }
  // A zone the aggregate refuses (another registry, another kind of cell
  // where the aggregate admits one) fails the record.
  static Status read(Reader& r, T& v) {
    const std::uint64_t n = ROR_TRY(r.u64());
    T out;
    for (std::uint64_t i = 0; i < n; ++i) {
      Handle<Part> h = ROR_TRY(read_handle<Part>(r));
      if (Status s = out.add_sub(std::move(h)); !s.ok()) return custom_fault(s.error());
    }
    v = std::move(out);
    return {};
  }
};

template <Described R>
struct Field<R> {
  static Status write(Writer& w, const R& v) {
    RecordWriter walk(w);
    return R::describe(v, walk);
  }
  static Status read(Reader& r, R& v) {
    if constexpr (NamedRecord<R>) {
      // A reader of its own, so that a record cut short inside names it.
      Reader own(ROR_TRY(r.rest()), record_name<R>());
      RecordReader walk(own);
      ROR_TRY(R::describe(v, walk));
      ROR_TRY(r.raw(own.position()));
      return {};
    } else {
      RecordReader walk(r);
      return R::describe(v, walk);
    }
  }
};

// ---- whole records ------------------------------------------------------------

template <Described R>
Status write_record(Writer& w, const R& record) {
  return Field<R>::write(w, record);
}

// A record alone in a byte string (a shared object's payload).
template <Described R>
Result<Bytes> record_bytes(const R& record) {
  Writer w;
  ROR_TRY(write_record(w, record));
  return w.take();
}

// Reads a record's fields inline, in the enclosing record's reader (a
// record nested in another without a reader of its own).
template <Described R>
Status read_fields(Reader& r, R& record) {
  RecordReader walk(r);
  return R::describe(record, walk);
}

// Reads a record from the start of `bytes`; bytes after it are not
// examined.
template <NamedRecord R>
Result<R> read_record(ByteSpan bytes) {
  Reader r(bytes, record_name<R>());
  R out;
  ROR_TRY(read_fields(r, out));
  return out;
}

}  // namespace ror::archive
