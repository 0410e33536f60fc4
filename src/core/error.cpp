#include "core/error.hpp"

#include <cstring>

namespace ror {

Error Error::from_errno(int err) {
  // strerror_r (GNU form) may return a static string or fill the buffer.
  char buf[256];
  const char* s = strerror_r(err, buf, sizeof buf);
  return io(std::string(s) + " (os error " + std::to_string(err) + ")");
}

std::string Error::display() const {
  switch (kind_) {
    case ErrorKind::Io: return "I/O error: " + text_;
    case ErrorKind::Serialization: return "serialization error: " + text_;
    case ErrorKind::Interrupted: return "computation interrupted";
    case ErrorKind::Sealed:
      return "submesh is sealed: it is already used by a finite-element space, field or matrix and can no "
             "longer be modified";
    case ErrorKind::Message: return text_;
  }
  return text_;
}

}  // namespace ror
