/*
 * Writes values to a compact byte stream and reads them back. Integers, and the lengths and counts
 * in front of texts and lists, share one variable-width form. The stream carries no types or field
 * names, so a reader has to make its calls in the order the writer made them. The reader moves
 * pos_ through data_, a view that need() lengthens from source_ when it runs short, and malformed
 * or truncated input comes back as a serialization error.
 */
#include "codec/codec.hpp"

#include <algorithm>

#include "core/cancel.hpp"
#include "core/format.hpp"

namespace ror::archive {

namespace {

// First bytes below 0xFB are the value itself, 0 to 250. These three announce 2, 4 or 8 bytes that
// follow.
constexpr std::uint8_t kMarker16 = 0xFB;
constexpr std::uint8_t kMarker32 = 0xFC;
constexpr std::uint8_t kMarker64 = 0xFD;

template <class T>
T load_le(const std::uint8_t* p) {
  T v;
  // memcpy because p may be unaligned: a number usually starts right after a marker byte.
  std::memcpy(&v, p, sizeof v);
  return v;
}

// Index of the first byte that breaks UTF-8 (overlong forms, surrogates
// and values above U+10FFFF included), or npos when the text is valid.
std::size_t first_invalid_utf8(ByteSpan s) {
  std::size_t i = 0;
  const std::size_t n = s.size();
  while (i < n) {
    const std::uint8_t c = s[i];
    if (c < 0x80) {
      ++i;
      continue;
    }
    std::size_t len;
    std::uint32_t lo = 0x80, hi = 0xBF;  // range of the second byte
    // The narrowed second-byte ranges shut out what the lead byte alone cannot: after 0xE0 and
    // 0xF0 overlong forms, after 0xED surrogates (ED A0 80 would be U+D800), after 0xF4 values
    // past U+10FFFF. The lead bytes 0xC0, 0xC1 and 0xF5 upwards end in the last branch.
    if (c >= 0xC2 && c <= 0xDF) len = 2;
    else if (c == 0xE0) len = 3, lo = 0xA0;
    else if (c == 0xED) len = 3, hi = 0x9F;
    else if (c >= 0xE1 && c <= 0xEF) len = 3;
    else if (c == 0xF0) len = 4, lo = 0x90;
    else if (c == 0xF4) len = 4, hi = 0x8F;
    else if (c >= 0xF1 && c <= 0xF3) len = 4;
    else return i;
    // A sequence cut off by the end of the text is reported at its lead byte, as are bad
    // continuation bytes.
    if (n - i < len) return i;
    if (s[i + 1] < lo || s[i + 1] > hi) return i;
    for (std::size_t k = 2; k < len; ++k)
      if (s[i + k] < 0x80 || s[i + k] > 0xBF) return i;
    i += len;
  }
  return std::string_view::npos;
}

}  // namespace

// Leaves a serialization error as it is and wraps any other kind by its display text, so the
// result has one kind throughout.
Error custom_fault(const Error& e) {
  if (e.kind() == ErrorKind::Serialization) return e;
  return Error::serialization(e.display());
}

Error invalid_variant(std::uint64_t index, std::uint32_t count) {
  return Error::serialization(fmt::format("invalid value: integer `{}`, expected variant index 0 <= i < {}", index, count));
}

// ---- Writer ----------------------------------------------------------------

void Writer::raw(const void* p, std::size_t n) {
  const auto* b = static_cast<const std::uint8_t*>(p);
  buf_.insert(buf_.end(), b, b + n);
}

// Picks the shortest form: 250 takes one byte, 251 to 65535 a marker and two bytes, 65536 a marker
// and four.
void Writer::u64(std::uint64_t v) {
  if (v < kMarker16) {
    buf_.push_back(static_cast<std::uint8_t>(v));
  } else if (v <= 0xFFFFu) {
    buf_.push_back(kMarker16);
    const auto w = static_cast<std::uint16_t>(v);
    raw(&w, sizeof w);
  } else if (v <= 0xFFFFFFFFu) {
    buf_.push_back(kMarker32);
    const auto w = static_cast<std::uint32_t>(v);
    raw(&w, sizeof w);
  } else {
    buf_.push_back(kMarker64);
    raw(&v, sizeof v);
  }
}

void Writer::i64(std::int64_t v) {
  // Zigzag: 0, -1, 1, -2, 2 ... -> 0, 1, 2, 3, 4 ...
  const auto u = static_cast<std::uint64_t>(v);
  // The complement avoids negating v, which would overflow for the smallest integer. For v = −3,
  // ~u is 2, shifted 4, with the low bit 5.
  u64(v >= 0 ? u << 1 : ((~u) << 1) | 1u);
}

void Writer::text(std::string_view s) {
  u64(s.size());
  raw(s.data(), s.size());
}

void Writer::bytes(ByteSpan b) {
  u64(b.size());
  raw(b.data(), b.size());
}

// Floats go out as one block of eight bytes each, not in the variable-width form, which lets
// f64_block return them as a single slice.
void Writer::f64s(std::span<const double> v) {
  u64(v.size());
  raw(v.data(), v.size_bytes());
}

void Writer::u32s(std::span<const std::uint32_t> v) {
  u64(v.size());
  for (std::uint32_t x : v) u64(x);
}

void Writer::u64s(std::span<const std::uint64_t> v) {
  u64(v.size());
  for (std::uint64_t x : v) u64(x);
}

void Writer::i64s(std::span<const std::int64_t> v) {
  u64(v.size());
  for (std::int64_t x : v) i64(x);
}

void Writer::texts(std::span<const std::string> v) {
  u64(v.size());
  for (const auto& s : v) text(s);
}

void Writer::bools(const std::vector<bool>& v) {
  u64(v.size());
  // vector<bool> has no plain element array to copy from, so the values go one at a time.
  for (bool b : v) boolean(b);
}

// ---- Reader ----------------------------------------------------------------

Error Reader::unexpected_end(std::size_t additional) const {
  std::string text = fmt::format("cut short: {} more byte{} expected", additional, additional == 1 ? "" : "s");
  if (what_) text += fmt::format(" (reading {})", what_);
  return Error::serialization(std::move(text));
}

// Makes n bytes available from pos_ on, without consuming them. With 3 bytes in view and n = 8 it
// asks the source for 5 more. It may replace data_, so take pointers into data_ only after the
// call.
Status Reader::need(std::size_t n) {
  if (data_.size() - pos_ >= n) return {};
  const std::size_t left = remaining();
  if (left < n) return unexpected_end(n - left);
  data_ = ROR_TRY(source_->extend(n - (data_.size() - pos_)));
  // An input that ended early (a file cut while it is read).
  if (data_.size() - pos_ < n) return unexpected_end(n - (data_.size() - pos_));
  return {};
}

Result<bool> Reader::at_end() {
  if (data_.size() > pos_) return false;
  if (!source_ || source_->unread() == 0) return true;
  // The source may promise bytes that never arrive, so the end is certain only once asking for one
  // more brings nothing.
  data_ = ROR_TRY(source_->extend(1));
  return data_.size() == pos_;
}

Result<ByteSpan> Reader::rest() {
  if (source_ && source_->unread() > 0) data_ = ROR_TRY(source_->extend(source_->unread()));
  // Leaves pos_ where it is, so the bytes returned are still unread.
  return data_.subspan(pos_);
}

Result<std::uint8_t> Reader::u8() {
  ROR_TRY(need(1));
  return data_[pos_++];
}

Result<bool> Reader::boolean() {
  const std::uint8_t b = ROR_TRY(u8());
  if (b > 1) return Error::serialization(fmt::format("invalid boolean byte {} (expected 0 or 1)", b));
  return b == 1;
}

Result<bool> Reader::option_tag() {
  const std::uint8_t b = ROR_TRY(u8());
  if (b > 1) return Error::serialization(fmt::format("invalid option tag {} (expected 0 or 1)", b));
  return b == 1;
}

Result<std::uint64_t> Reader::u64() {
  ROR_TRY(need(1));
  // Only a peek: pos_ moves once the whole integer is there, so a failed read leaves it on the
  // marker. The bytes FB 10 27 give 0x2710 = 10000.
  const std::uint8_t first = data_[pos_];
  std::size_t width;
  switch (first) {
    case kMarker16: width = 2; break;
    case kMarker32: width = 4; break;
    case kMarker64: width = 8; break;
    default:
      if (first > kMarker64)
        return Error::serialization(
            fmt::format("invalid integer marker 0x{:X} (no unsigned integer starts with it)", first));
      ++pos_;
      return first;
  }
  // A cut integer counts its missing bytes from the marker on.
  ROR_TRY(need(1 + width));
  const std::uint8_t* p = data_.data() + pos_ + 1;
  pos_ += 1 + width;
  switch (width) {
    case 2: return load_le<std::uint16_t>(p);
    case 4: return load_le<std::uint32_t>(p);
    default: return load_le<std::uint64_t>(p);
  }
}

Result<std::uint32_t> Reader::u32() {
  ROR_TRY(need(1));
  // Checked before u64 consumes anything, and refused even if the value is small. The other forms
  // hold at most 32 bits, so the cast below loses nothing.
  if (data_[pos_] == kMarker64)
    return Error::serialization(
        "invalid integer marker 0xFD (a 64-bit value) where a 32-bit value is expected");
  return static_cast<std::uint32_t>(ROR_TRY(u64()));
}

Result<std::int64_t> Reader::i64() {
  const std::uint64_t u = ROR_TRY(u64());
  // Undoes the writer's zigzag: the bracket on the right is 0 for even u and all ones for odd u.
  // For u = 5, 2 with its bits flipped is −3.
  return static_cast<std::int64_t>((u >> 1) ^ (~(u & 1) + 1));
}

Result<double> Reader::f64() {
  ROR_TRY(need(sizeof(double)));
  const double v = load_le<double>(data_.data() + pos_);
  pos_ += sizeof(double);
  return v;
}

Result<std::uint32_t> Reader::variant(std::uint32_t count) {
  const std::uint32_t i = ROR_TRY(u32());
  if (i >= count) return invalid_variant(i, count);
  return i;
}

Result<ByteSpan> Reader::raw(std::size_t n) {
  ROR_TRY(need(n));
  ByteSpan b = data_.subspan(pos_, n);
  pos_ += n;
  return b;
}

Result<ByteSpan> Reader::bytes() {
  const std::uint64_t n = ROR_TRY(u64());
  // Compared in 64 bits before the cast to size_t, so a huge declared length fails here and is not
  // cut down.
  if (n > remaining()) return unexpected_end(static_cast<std::size_t>(n - remaining()));
  return raw(static_cast<std::size_t>(n));
}

Result<std::string> Reader::text() {
  // bytes returns a view of the input; the string built below is a copy of its own.
  ByteSpan b = ROR_TRY(bytes());
  if (std::size_t bad = first_invalid_utf8(b); bad != std::string_view::npos)
    return Error::serialization(fmt::format("invalid UTF-8 in a text at byte {}", bad));
  return std::string(reinterpret_cast<const char*>(b.data()), b.size());
}

Result<ByteSpan> Reader::f64_block() {
  const std::uint64_t n = ROR_TRY(u64());
  // Reading element by element would stop at the first float that is cut:
  // report the bytes that float lacks.
  if (n > remaining() / sizeof(double)) {
    // Dividing above avoids the overflow that n · 8 could cause. With 20 bytes left and n = 3,
    // only two floats fit, 4 bytes remain, and the error reports 4 missing.
    const std::size_t have = remaining() % sizeof(double);
    return unexpected_end(sizeof(double) - have);
  }
  return raw(static_cast<std::size_t>(n) * sizeof(double));
}

namespace {

// Room for a list of n elements of at least one byte each: never more than
// the bytes that are left, so a declared count cannot outgrow the input
// (nor past 2^20 elements up front: a list read from a pipe, whose length
// is not known, grows as its elements arrive).
template <class V>
void reserve_bounded(V& v, std::uint64_t n, std::size_t remaining) {
  // Only a hint: a count of a billion with 100 bytes left reserves 100, and the read loop then
  // fails at the first missing element.
  v.reserve(static_cast<std::size_t>(std::min<std::uint64_t>({n, remaining, std::uint64_t{1} << 20})));
}

}  // namespace

Result<std::vector<std::uint32_t>> Reader::u32s() {
  const std::uint64_t n = ROR_TRY(u64());
  std::vector<std::uint32_t> v;
  reserve_bounded(v, n, remaining());
  // Polled once per element, so a long list can be abandoned midway; the error from step() then
  // ends the read and the partial list is dropped. The other list readers do the same.
  CancelPoll poll(current_cancel());
  for (std::uint64_t i = 0; i < n; ++i) {
    ROR_TRY(poll.step());
    v.push_back(ROR_TRY(u32()));
  }
  return v;
}

Result<std::vector<std::uint64_t>> Reader::u64s() {
  const std::uint64_t n = ROR_TRY(u64());
  std::vector<std::uint64_t> v;
  reserve_bounded(v, n, remaining());
  CancelPoll poll(current_cancel());
  for (std::uint64_t i = 0; i < n; ++i) {
    ROR_TRY(poll.step());
    v.push_back(ROR_TRY(u64()));
  }
  return v;
}

Result<std::vector<std::int64_t>> Reader::i64s() {
  const std::uint64_t n = ROR_TRY(u64());
  std::vector<std::int64_t> v;
  reserve_bounded(v, n, remaining());
  CancelPoll poll(current_cancel());
  for (std::uint64_t i = 0; i < n; ++i) {
    ROR_TRY(poll.step());
    v.push_back(ROR_TRY(i64()));
  }
  return v;
}

Result<std::vector<std::string>> Reader::texts() {
  const std::uint64_t n = ROR_TRY(u64());
  std::vector<std::string> v;
  reserve_bounded(v, n, remaining());
  CancelPoll poll(current_cancel());
  for (std::uint64_t i = 0; i < n; ++i) {
    ROR_TRY(poll.step());
    v.push_back(ROR_TRY(text()));
  }
  return v;
}

Result<std::vector<bool>> Reader::bools() {
  const std::uint64_t n = ROR_TRY(u64());
  std::vector<bool> v;
  reserve_bounded(v, n, remaining());
  CancelPoll poll(current_cancel());
  for (std::uint64_t i = 0; i < n; ++i) {
    ROR_TRY(poll.step());
    v.push_back(ROR_TRY(boolean()));
  }
  return v;
}

}  // namespace ror::archive
