/*
 * Parses the first line of a docstring into parameters, then matches call arguments against them.
 * The constructor splits the list, classifies each default and counts the positional parameters. A
 * parse failure is kept in error_ and leaves params_ incomplete, so valid() has to be checked
 * before bind is used. bind fills the caller's array in params_ order, positionals first and
 * keywords second, then reports required parameters that are still empty; it does not fill in
 * defaults.
 */
#include "py/signature.hpp"

#include <cstdlib>

namespace ror::py {

namespace {

std::string_view strip(std::string_view s) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return s;
}

// Splits the parameter list at top-level commas.
std::vector<std::string_view> split_params(std::string_view list) {
  std::vector<std::string_view> out;
  std::size_t depth = 0, start = 0;
  bool in_str = false;
  char quote = 0;
  for (std::size_t i = 0; i <= list.size(); ++i) {
    // Runs one step past the end to flush the last item, which is dropped when blank: "a, b" gives
    // two items, an empty list none.
    if (i == list.size()) {
      if (!strip(list.substr(start)).empty()) out.push_back(strip(list.substr(start)));
      break;
    }
    char c = list[i];
    // Commas and brackets inside quotes are plain text, so sep=', ' stays one item.
    if (in_str) {
      if (c == quote) in_str = false;
    } else if (c == '"' || c == '\'') {
      in_str = true;
      quote = c;
    } else if (c == '(' || c == '[') {
      ++depth;
    } else if ((c == ')' || c == ']') && depth) {
      --depth;
    } else if (c == ',' && depth == 0) {
      out.push_back(strip(list.substr(start, i - start)));
      start = i + 1;
    }
  }
  return out;
}

// An empty Ref means the text is no supported literal, which the constructor turns into a parse
// error.
Ref literal_object(std::string_view text) {
  if (text == "True") return Ref::borrow(Py_True);
  if (text == "False") return Ref::borrow(Py_False);
  if (text.size() >= 2 && (text.front() == '"' || text.front() == '\'') && text.back() == text.front())
    return Ref::steal(PyUnicode_FromStringAndSize(text.data() + 1, static_cast<Py_ssize_t>(text.size() - 2)));
  std::string s(text);
  char* end = nullptr;
  // Text without '.', 'e' or 'E' has to parse as a decimal integer: 10 becomes an int, 1e-3 a
  // float.
  bool is_int = s.find_first_of(".eE") == std::string::npos;
  if (is_int) {
    Ref r = Ref::steal(PyLong_FromString(s.c_str(), &end, 10));
    if (!r) PyErr_Clear();
    return r;
  }
  double v = std::strtod(s.c_str(), &end);
  // strtod stops at the first character it cannot use, so 1.5x is rejected by this check.
  if (end != s.c_str() + s.size()) return Ref();
  return Ref::steal(PyFloat_FromDouble(v));
}

std::string quoted_list(const std::vector<std::string>& names) {
  std::string out;
  for (std::size_t i = 0; i < names.size(); ++i) {
    // Two names give 'a' and 'b', three give 'a', 'b', and 'c'.
    if (i) out += names.size() == 2 ? " and " : (i + 1 == names.size() ? ", and " : ", ");
    out += '\'';
    out += names[i];
    out += '\'';
  }
  return out;
}

}  // namespace

Signature::Signature(std::string_view doc) {
  auto open = doc.find('(');
  auto nl = doc.find('\n');
  // A parenthesis after the first newline belongs to the description, not to a signature.
  if (open == std::string_view::npos || (nl != std::string_view::npos && open > nl)) {
    error_ = "docstring does not start with a text signature";
    return;
  }
  name_ = std::string(doc.substr(0, open));
  auto line = doc.substr(0, nl);
  auto close = line.rfind(')');
  if (close == std::string_view::npos || close < open) {
    error_ = "unterminated text signature";
    return;
  }
  bool kw_only = false;
  bool seen_default = false;
  for (std::string_view item : split_params(line.substr(open + 1, close - open - 1))) {
    if (item.front() == '$') {
      method_ = true;
      continue;
    }
    if (item == "*") {
      kw_only = true;
      continue;
    }
    Param p;
    auto eq = item.find('=');
    p.name = std::string(strip(item.substr(0, eq)));
    p.kw_only = kw_only;
    if (eq != std::string_view::npos) {
      std::string_view d = strip(item.substr(eq + 1));
      seen_default = true;
      if (d == "None") {
        p.dflt = DefaultKind::None;
      } else if (d == "...") {
        p.dflt = DefaultKind::Ellipsis;
      } else {
        p.dflt = DefaultKind::Literal;
        p.literal = literal_object(d);
        if (!p.literal) {
          error_ = "unsupported default in text signature: " + std::string(d);
          return;
        }
      }
    } else if (seen_default && !kw_only) {
      error_ = "required parameter after a default: " + p.name;
      return;
    }
    p.py_name = Ref::steal(PyUnicode_InternFromString(p.name.c_str()));
    // For (a, b=1, *, c) the counts end as 2 positional, 1 of them required.
    if (!kw_only) {
      ++n_positional_;
      if (p.dflt == DefaultKind::Required) ++n_required_positional_;
    }
    params_.push_back(std::move(p));
  }
}

bool Signature::bind(std::string_view qualname, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames,
                     PyObject** out) const {
  // out needs room for params().size() entries; they are borrowed from args and stay valid only as
  // long as the caller's arguments do.
  const std::size_t n = params_.size();
  for (std::size_t i = 0; i < n; ++i) out[i] = nullptr;
  const auto given = static_cast<std::size_t>(nargs);
  if (given > n_positional_) {
    std::string msg(qualname);
    if (n_required_positional_ == n_positional_)
      msg += " takes " + std::to_string(n_positional_);
    else
      msg += " takes from " + std::to_string(n_required_positional_) + " to " + std::to_string(n_positional_);
    msg += " positional arguments but " + std::to_string(given) + (given == 1 ? " was" : " were") + " given";
    type_error(msg);
    return false;
  }
  // Keyword-only parameters come after all positional ones, so argument i belongs to parameter i.
  for (std::size_t i = 0; i < given; ++i) out[i] = args[i];
  if (kwnames) {
    const Py_ssize_t nk = PyTuple_Size(kwnames);
    for (Py_ssize_t k = 0; k < nk; ++k) {
      PyObject* key = PyTuple_GetItem(kwnames, k);
      std::size_t idx = n;
      for (std::size_t i = 0; i < n && idx == n; ++i)
        if (key == params_[i].py_name.get()) idx = i;
      // The pointer comparison above misses equal strings that are separate objects, so the text
      // is compared before the keyword is rejected.
      if (idx == n) {
        for (std::size_t i = 0; i < n && idx == n; ++i) {
          int eq = PyUnicode_Compare(key, params_[i].py_name.get());
          // -1 means either "less than" or a failure; only a pending exception tells them apart.
          if (eq == -1 && PyErr_Occurred()) return false;
          if (eq == 0) idx = i;
        }
      }
      std::string_view kname;
      if (idx == n) {
        if (!utf8(key, kname)) return false;
        type_error(std::string(qualname) + " got an unexpected keyword argument '" + std::string(kname) + "'");
        return false;
      }
      // The slot may have been filled by a positional argument or by an earlier keyword.
      if (out[idx]) {
        type_error(std::string(qualname) + " got multiple values for argument '" + params_[idx].name + "'");
        return false;
      }
      // Keyword values follow the positional ones in args: with nargs 2, the first keyword's value
      // is args[2].
      out[idx] = args[nargs + k];
    }
  }
  std::vector<std::string> missing_pos, missing_kw;
  for (std::size_t i = 0; i < n; ++i)
    if (!out[i] && params_[i].dflt == DefaultKind::Required)
      (params_[i].kw_only ? missing_kw : missing_pos).push_back(params_[i].name);
  // Missing positional parameters are reported first; keyword-only ones are named only when no
  // positional is missing.
  for (auto* list : {&missing_pos, &missing_kw}) {
    if (list->empty()) continue;
    std::string msg(qualname);
    msg += " missing " + std::to_string(list->size()) + " required " +
           (list == &missing_pos ? "positional" : "keyword") + (list->size() == 1 ? " argument: " : " arguments: ") +
           quoted_list(*list);
    type_error(msg);
    return false;
  }
  return true;
}

}  // namespace ror::py
