// The byte encoding of archive files: a writer over a growing byte vector
// and a bounds-checked reader over a borrowed span.
//
// Encoding (the whole file, every record and every inline payload):
//   unsigned integer  < 251: one byte; else a marker and the value little-
//                     endian: 0xFB + 2 bytes, 0xFC + 4 bytes, 0xFD + 8 bytes
//                     (the shortest form is written; 0xFE and 0xFF never)
//   signed integer    zigzag (n >= 0 -> 2n, n < 0 -> -2n-1), then unsigned
//   u8                one raw byte;  boolean: one byte 0 or 1
//   f64               8 bytes, IEEE 754 little-endian
//   text, bytes, list length (unsigned), then the UTF-8 bytes / raw bytes /
//                     elements
//   enumeration       variant index (unsigned, a 32-bit value), then fields
//   optional          one byte 0 (absent) or 1 followed by the value
//   structure         its fields in order, nothing between them
//
// Readers never trust a declared count: a list is read only after the bytes
// it needs are known to be there (or element by element), so a short file
// cannot ask for more memory than its own size. Every fault is returned as
// a serialization error whose text says what is wrong in plain words:
//   "cut short: N more bytes expected"  N bytes missing for the field being
//        read (a cut unsigned integer counts from its marker byte)
//   "invalid value: integer `N`, expected variant index 0 <= i < K"
//   "invalid boolean byte 2 (expected 0 or 1)", "invalid UTF-8 in a text at byte 3" ...
// A reader made for one record or payload adds, to a cut-short fault, the
// structure it was reading: "... (reading struct SubMesh with 5 elements)".
// The loader puts the file's name and the failing record in front.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"

namespace ror::archive {

static_assert(std::endian::native == std::endian::little, "the archive codec copies little-endian data as is");

using Bytes = std::vector<std::uint8_t>;
using ByteSpan = std::span<const std::uint8_t>;

// A core error met while a record is encoded or decoded (a handle that
// cannot be interned or resolved, a failed check), as the enclosing
// record's serialization error, with the error's display text (a
// serialization error passes unchanged).
Error custom_fault(const Error& e);
// "invalid value: integer `index`, expected variant index 0 <= i < count"
Error invalid_variant(std::uint64_t index, std::uint32_t count);

class Writer {
 public:
  Writer() = default;
  explicit Writer(std::size_t reserve) { buf_.reserve(reserve); }

  void u8(std::uint8_t v) { buf_.push_back(v); }
  void boolean(bool v) { buf_.push_back(v ? 1 : 0); }
  void u64(std::uint64_t v);
  void u32(std::uint32_t v) { u64(v); }
  void i64(std::int64_t v);
  void f64(double v) { raw(&v, sizeof v); }
  void variant(std::uint32_t index) { u64(index); }
  void option_tag(bool present) { boolean(present); }
  void text(std::string_view s);
  void bytes(ByteSpan b);
  void raw(const void* p, std::size_t n);

  // Lists: the count, then the elements.
  void f64s(std::span<const double> v);
  void u32s(std::span<const std::uint32_t> v);
  void u64s(std::span<const std::uint64_t> v);
  void i64s(std::span<const std::int64_t> v);
  void texts(std::span<const std::string> v);
  void bools(const std::vector<bool>& v);

  std::size_t size() const { return buf_.size(); }
  const Bytes& buffer() const { return buf_; }
  Bytes take() { return std::move(buf_); }

 private:
  Bytes buf_;
};

// More of a reader's input, read as the decoding needs it (an archive file
// read while its body is decoded): the reader's span grows from the same
// start, so the views it handed out stay valid.
class Source {
 public:
  virtual ~Source() = default;
  // Bytes of the input not in the reader's span yet: exact for a file of
  // known size, Reader::kUnknownRemaining or more while a pipe still runs.
  virtual std::size_t unread() const = 0;
  // Makes at least n more bytes available (fewer only when the input ends
  // early) and returns the whole span now available.
  virtual Result<ByteSpan> extend(std::size_t n) = 0;
};

class Reader {
 public:
  // `what` names the structure being read, for cut-short faults ("struct
  // Coords with 7 elements"); null for the file body. With a `source`, the
  // data is what has been read so far and the rest comes from the source:
  // every declared size is checked against the whole input's size before
  // a byte more is read.
  explicit Reader(ByteSpan data, const char* what = nullptr, Source* source = nullptr)
      : data_(data), what_(what), source_(source) {}

  Result<std::uint8_t> u8();
  Result<bool> boolean();
  Result<std::uint64_t> u64();
  // 0xFD (a 64-bit value) is refused here.
  Result<std::uint32_t> u32();
  Result<std::int64_t> i64();
  Result<double> f64();
  // A variant index below `count`.
  Result<std::uint32_t> variant(std::uint32_t count);
  // The tag byte of an optional value.
  Result<bool> option_tag();
  Result<std::string> text();
  // A borrowed view of a byte string inside the data.
  Result<ByteSpan> bytes();
  // n raw bytes (e.g. a colour), borrowed.
  Result<ByteSpan> raw(std::size_t n);

  // Lists. The whole list's bytes are checked before anything is
  // allocated where the element size is fixed; lists of variable-size
  // elements grow element by element.
  template <class Vec = std::vector<double>>
  Result<Vec> f64s() {
    ByteSpan b = ROR_TRY(f64_block());
    Vec v(b.size() / sizeof(double));
    if (!b.empty()) std::memcpy(v.data(), b.data(), b.size());
    return v;
  }
  Result<std::vector<std::uint32_t>> u32s();
  Result<std::vector<std::uint64_t>> u64s();
  Result<std::vector<std::int64_t>> i64s();
  Result<std::vector<std::string>> texts();
  Result<std::vector<bool>> bools();

  std::size_t position() const { return pos_; }
  // The bytes not read yet, those the source has still to deliver included;
  // kUnknownRemaining or more when the source does not know (a pipe that
  // has not ended).
  std::size_t remaining() const { return data_.size() - pos_ + (source_ ? source_->unread() : 0); }
  static constexpr std::size_t kUnknownRemaining = std::size_t{1} << 62;
  // Whether every byte has been read (a source is asked for one more).
  Result<bool> at_end();
  // The bytes not read yet (a nested record's own reader starts there);
  // a source delivers all of its input first.
  Result<ByteSpan> rest();

  // The serialization error of a field that lacks `additional` bytes.
  Error unexpected_end(std::size_t additional) const;

 private:
  // The raw bytes of a list of floats (count × 8), after the count.
  Result<ByteSpan> f64_block();
  // Checks that n bytes remain (reading them from the source when they
  // are not in the span yet); on success the caller consumes them.
  Status need(std::size_t n);

  ByteSpan data_;
  std::size_t pos_ = 0;
  const char* what_;
  Source* source_;
};

}  // namespace ror::archive
