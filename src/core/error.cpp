/*
 * Builds I/O errors from errno values and renders errors of each kind as display text. The errors
 * for a named file also store the errno and path as separate fields, so callers need not parse the
 * message.
 */
#include "core/error.hpp"

#include <cstring>

namespace ror {

std::string os_description(int err) {
  // strerror_r (GNU form) may return a static string or fill the buffer.
  char buf[256];
  // The result is copied into the returned string before the local buffer goes away.
  return strerror_r(err, buf, sizeof buf);
}

Error Error::from_errno(int err) { return io(os_description(err) + " (os error " + std::to_string(err) + ")"); }

Error Error::os(int err, std::string_view verb, std::string_view path) {
  Error e = from_errno(err);
  std::string text;
  // The extra 3 covers the space and the ": ".
  text.reserve(verb.size() + path.size() + e.text_.size() + 3);
  text.append(verb).append(" ").append(path).append(": ").append(e.text_);
  e.text_ = std::move(text);
  e.os_errno_ = err;
  e.path_.assign(path);
  return e;
}

Error Error::os(int err, std::string_view verb, std::string_view path, std::string detail) {
  Error e = io(std::string(verb) + " " + std::string(path) + ": " + detail + " (os error " + std::to_string(err) + ")");
  e.os_errno_ = err;
  e.path_.assign(path);
  // The detail is moved only now, because the message above still reads it.
  e.detail_ = std::move(detail);
  return e;
}

std::string Error::display() const {
  switch (kind_) {
    case ErrorKind::Io: return "I/O error: " + text_;
    case ErrorKind::Serialization: return "serialization error: " + text_;
    case ErrorKind::Interrupted: return "computation interrupted";
    // Sealed and interrupted errors carry no payload, so their wording is fixed here.
    case ErrorKind::Sealed:
      return "submesh is sealed: it is already used by a finite-element space, field or matrix and can no "
             "longer be modified";
    case ErrorKind::Message: return text_;
  }
  return text_;
}

}  // namespace ror
