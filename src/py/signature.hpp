// Text signatures: the first line of every docstring ("name(a, b=1, *,
// c=None)") is parsed once into the parameter list that argument matching
// uses, so a binding's names and defaults live in exactly one place.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "py/python.hpp"

namespace ror::py {

enum class DefaultKind : unsigned char { Required, None, Ellipsis, Literal };

struct Param {
  std::string name;
  DefaultKind dflt = DefaultKind::Required;
  bool kw_only = false;
  Ref literal;   // the default's value for DefaultKind::Literal
  Ref py_name;   // interned name, for fast keyword matching
};

class Signature {
 public:
  // Parses "name($self, a, b=1, *, c=None)\n--\n\n...". `$self` (or `$cls`)
  // marks a method's receiver and is not a parameter.
  explicit Signature(std::string_view doc);

  const std::string& name() const { return name_; }
  bool is_method() const { return method_; }
  const std::vector<Param>& params() const { return params_; }
  std::size_t positional_count() const { return n_positional_; }
  bool valid() const { return error_.empty(); }
  const std::string& error() const { return error_; }

  // Matches fast-call arguments to the parameters: out[i] receives the
  // borrowed object for parameter i, or nullptr when it was not given.
  // `qualname` names the callable in messages ("sweep()", "Mesh.sweep()").
  // Raises the interpreter's TypeError on a count or keyword mismatch.
  bool bind(std::string_view qualname, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames,
            PyObject** out) const;

 private:
  std::string name_;
  bool method_ = false;
  std::vector<Param> params_;
  std::size_t n_positional_ = 0;
  std::size_t n_required_positional_ = 0;
  std::string error_;
};

// Number of parameters of a text signature, without the receiver; usable at
// compile time to check a binding's declaration against its body.
constexpr std::size_t count_params(std::string_view doc) {
  auto open = doc.find('(');
  std::size_t n = 0, depth = 0;
  bool any = false, in_str = false;
  char quote = 0;
  std::size_t start = open + 1;
  for (std::size_t i = open + 1; i < doc.size(); ++i) {
    char c = doc[i];
    if (in_str) {
      if (c == quote) in_str = false;
      continue;
    }
    if (c == '"' || c == '\'') {
      in_str = true;
      quote = c;
      any = true;
    } else if (c == '(' || c == '[') {
      ++depth;
    } else if ((c == ')' || c == ']') && depth > 0) {
      --depth;
    } else if ((c == ',' || c == ')') && depth == 0) {
      std::string_view item = doc.substr(start, i - start);
      while (!item.empty() && item.front() == ' ') item.remove_prefix(1);
      while (!item.empty() && item.back() == ' ') item.remove_suffix(1);
      if (!item.empty() && item != "*" && item[0] != '$') ++n;
      start = i + 1;
      if (c == ')') break;
    } else if (c != ' ') {
      any = true;
    }
  }
  (void)any;
  return n;
}

}  // namespace ror::py
