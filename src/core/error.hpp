// The single error type of the core and the result type every fallible
// operation returns.
//
// Errors are values: the core never throws, prints or aborts on bad input.
// An operation returns `Result<T>`, which holds either its value or an
// `Error`; the binding layer turns the error into a Python exception
// (Interrupted -> KeyboardInterrupt; an I/O error of a system call on a
// named file -> the OSError subclass of its errno, naming the file;
// everything else -> RuntimeError).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

namespace ror {

// The operating system's description of an errno value ("No such file or
// directory").
std::string os_description(int err);

// Numbered in this order; the number is part of the contract.
enum class ErrorKind : std::uint8_t { Io = 0, Serialization = 1, Interrupted = 2, Sealed = 3, Message = 4 };

class [[nodiscard]] Error {
 public:
  static Error io(std::string text) { return Error(ErrorKind::Io, std::move(text)); }
  static Error serialization(std::string text) { return Error(ErrorKind::Serialization, std::move(text)); }
  static Error interrupted() { return Error(ErrorKind::Interrupted, {}); }
  static Error sealed() { return Error(ErrorKind::Sealed, {}); }
  static Error message(std::string text) { return Error(ErrorKind::Message, std::move(text)); }
  // A free message that refuses a value the caller passed (ValueError at
  // the Python boundary, RuntimeError for the other messages). The text
  // names the argument.
  static Error argument(std::string text) {
    Error e(ErrorKind::Message, std::move(text));
    e.argument_ = true;
    return e;
  }
  // Io from an errno value: the system's own description of the failure.
  static Error from_errno(int err);
  // Io from a failed system call on the file `path`: the system's
  // description, the errno and the path, so that the caller can tell which
  // file failed and why ("{verb} {path}: {description} (os error {err})").
  static Error os(int err, std::string_view verb, std::string_view path);
  // The same with the cause told in words of our own instead of the
  // system's description alone ("cannot create a file in '/data'
  // (Permission denied)"): "{verb} {path}: {detail} (os error {err})".
  static Error os(int err, std::string_view verb, std::string_view path, std::string detail);

  ErrorKind kind() const { return kind_; }
  bool is_argument() const { return argument_; }
  // The payload text (empty for Interrupted and Sealed).
  const std::string& payload() const { return text_; }
  // The display text: what str() of the Python exception shows.
  std::string display() const;
  // For an error of `os`: the errno (else 0) and the file's path.
  int os_errno() const { return os_errno_; }
  const std::string& path() const { return path_; }
  // The cause in words of our own, or empty (the system's description).
  const std::string& detail() const { return detail_; }

 private:
  Error(ErrorKind k, std::string t) : kind_(k), text_(std::move(t)) {}
  ErrorKind kind_;
  bool argument_ = false;
  int os_errno_ = 0;
  std::string text_;
  std::string path_;
  std::string detail_;
};

// Either a value of T or an Error. `Result<void>` holds only the error.
template <class T>
class [[nodiscard]] Result {
 public:
  using value_type = T;
  Result(Error e) : v_(std::in_place_index<1>, std::move(e)) {}
  template <class U = T>
    requires std::is_constructible_v<T, U&&> && (!std::is_same_v<std::remove_cvref_t<U>, Error>) &&
             (!std::is_same_v<std::remove_cvref_t<U>, Result>)
  Result(U&& v) : v_(std::in_place_index<0>, std::forward<U>(v)) {}

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T&& operator*() && { return std::move(*this).value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  Error& error() & { return std::get<1>(v_); }
  const Error& error() const& { return std::get<1>(v_); }
  Error&& error() && { return std::get<1>(std::move(v_)); }

 private:
  std::variant<T, Error> v_;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  using value_type = void;
  Result() = default;
  Result(Error e) : e_(std::move(e)) {}
  bool ok() const { return !e_.has_value(); }
  explicit operator bool() const { return ok(); }
  void value() const {}
  Error& error() & { return *e_; }
  const Error& error() const& { return *e_; }
  Error&& error() && { return std::move(*e_); }

 private:
  std::optional<Error> e_;
};

using Status = Result<void>;
inline Status ok() { return {}; }

}  // namespace ror

// Evaluates a Result-returning expression; on error returns the error from
// the enclosing function, otherwise yields the value (GNU statement
// expression, as in the kernel's error macros).
#define ROR_TRY(...)                                          \
  ({                                                          \
    auto ror_try_r_ = (__VA_ARGS__);                          \
    if (!ror_try_r_.ok()) return std::move(ror_try_r_).error(); \
    std::move(ror_try_r_).value();                            \
  })

// Debug-only invariant check; input checks return errors instead.
#ifdef NDEBUG
#define ROR_ASSERT(cond) ((void)0)
#else
#include <cassert>
#define ROR_ASSERT(cond) assert(cond)
#endif
