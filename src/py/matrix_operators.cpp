// The number slots of Matrix and SubMatrix: scaling, negation, sums and
// differences, unions, and the product of a matrix with a node field.
//
// A slot that does not handle its pair of operands answers NotImplemented,
// so the interpreter tries the other operand and finally raises its own
// TypeError. Where a left operand of ours meets a right operand of the
// wrong kind, `+` and `-` raise their own TypeError and `*` the float
// conversion's. A left operand that is being modified (its borrow cannot
// be taken) makes the slot decline.
#include <cmath>

#include "containers/matrix.hpp"
#include "containers/node_field.hpp"
#include "core/num.hpp"
#include "ops/matrix/algebra.hpp"
#include "ops/matrix/products.hpp"
#include "py/slots.hpp"

namespace ror::py {
namespace {
namespace ROR_UNITY_ID {

using SubArg = Shared<SubMatrixHandle>;

// The float value of an operand, or nullopt with no exception set.
std::optional<double> as_float(PyObject* o) {
  // The value -1.0 is both a legal result and the error marker, so only a pending exception tells
  // them apart: the operand -1 gives -1.0 with nothing pending and is kept.
  double v = PyFloat_AsDouble(o);
  if (v == -1.0 && PyErr_Occurred()) {
    // The callers go on to answer NotImplemented, which the interpreter expects with no exception
    // pending, so the conversion's error is dropped here. An integer too large for a double, such
    // as 10**400, ends here too.
    PyErr_Clear();
    return std::nullopt;
  }
  return v;
}

// Takes over the new reference that wrap returns. A null pointer means the Python exception is
// already set, so only the Raised marker is passed on.
PyResult<Owned> owned(PyObject* o) {
  if (!o) return Raised{};
  return Owned{Ref::steal(o)};
}

// Core operations that can fail come through here: their error is handed on unchanged, and only a
// good value is moved into a new Python object.
PyResult<Owned> owned_matrix(Result<Matrix> r) {
  if (!r.ok()) return r.error();
  return owned(wrap<Matrix>(std::move(r).value()));
}

PyResult<Owned> owned_block(SubMatrixHandle h) { return owned(wrap<SubMatrixHandle>(std::move(h))); }

// ZeroDivisionError "{} division by zero"; ValueError "{} division by {}:
// every value of the result would be non-finite".
bool check_divisor(const char* label, double f) {
  // Negative zero compares equal to 0.0 and is refused here as well. NaN compares unequal to 0.0,
  // so it goes on to the finiteness test.
  if (f == 0.0) {
    raise(PyExc_ZeroDivisionError, std::string(label) + " division by zero");
    return false;
  }
  if (!std::isfinite(f)) {
    value_error(std::string(label) + " division by " + num_str(f) +
                ": every value of the result would be non-finite");
    return false;
  }
  return true;
}

// The right operand of `+` and `-`: a Matrix or a SubMatrix.
struct SumOperand {
  // After sum_operand returns true exactly one of the two members is filled; before that both are
  // empty.
  std::optional<Shared<Matrix>> matrix;
  std::optional<SubArg> sub;
};

// The class is tested before the borrow, so a failed take is reported as a borrow failure and not
// as a wrong type. On false an exception is pending and the caller must return Raised, not
// NotImplemented.
bool sum_operand(PyObject* o, const char* label, SumOperand& out) {
  if (box_of<Matrix>(o)) return Shared<Matrix>::take(o, out.matrix);
  if (box_of<SubMatrixHandle>(o)) return SubArg::take(o, out.sub);
  type_error(std::string(label) + ": the right-hand side must be a Matrix or a SubMatrix");
  return false;
}

// ---- Matrix ----------------------------------------------------------------

PyResult<Owned> matrix_neg(Shared<Matrix> self) { return owned(wrap<Matrix>(neg(*self))); }

// The interpreter passes the operands in written order even when it asks the right operand's
// class. For 1 + m the left operand is therefore the integer, the borrow fails and the slot
// declines.
PyResult<Owned> matrix_add(PyObject* a, PyObject* b) {
  auto m = borrow_operand<Matrix>(a);
  if (!m) return not_implemented();
  SumOperand r;
  if (!sum_operand(b, "matrix + x", r)) return Raised{};
  // When this member is empty, sum_operand has filled the other one, so the last line may
  // dereference r.sub without a test.
  if (r.matrix) return owned_matrix(add(**m, **r.matrix));
  return owned_matrix(add(**m, **r.sub));
}

// Follows matrix_add step by step, but the order matters here: the left operand is the one
// subtracted from, in both overloads.
PyResult<Owned> matrix_sub(PyObject* a, PyObject* b) {
  auto m = borrow_operand<Matrix>(a);
  if (!m) return not_implemented();
  SumOperand r;
  if (!sum_operand(b, "matrix - x", r)) return Raised{};
  if (r.matrix) return owned_matrix(sub(**m, **r.matrix));
  return owned_matrix(sub(**m, **r.sub));
}

// One slot serves both m * x and x * m, so the first test finds out which side the Matrix is on. A
// node field is accepted only on the right of the matrix.
PyResult<Owned> matrix_mul(PyObject* a, PyObject* b) {
  if (box_of<Matrix>(a)) {
    auto m = borrow_operand<Matrix>(a);
    if (!m) return not_implemented();
    if (box_of<NodeField>(b)) {
      std::optional<Shared<NodeField>> u;
      // The class of b is already known, so a failure here is a refused borrow. It is raised
      // rather than declined.
      if (!Shared<NodeField>::take(b, u)) return Raised{};
      auto r = mul_field(**m, **u);
      if (!r.ok()) return r.error();
      return owned(wrap<NodeField>(std::move(r).value()));
    }
    double f = PyFloat_AsDouble(b);
    // The conversion error stays pending here, unlike in as_float, because Raised needs an
    // exception to report. A true factor of -1.0 has none pending and passes.
    if (f == -1.0 && PyErr_Occurred()) return Raised{};
    return owned(wrap<Matrix>(mul(**m, f)));
  }
  // The reflected case: 2.0 * m arrives with 2.0 in a and the matrix in b. A left operand with no
  // float value makes the slot decline, where the branch above raises.
  auto m = borrow_operand<Matrix>(b);
  if (!m) return not_implemented();
  auto f = as_float(a);
  if (!f) return not_implemented();
  return owned(wrap<Matrix>(mul(**m, *f)));
}

// Only matrix / number is supported. In 2 / m the left operand is not a Matrix, so the first
// borrow fails and the slot declines.
PyResult<Owned> matrix_div(PyObject* a, PyObject* b) {
  auto m = borrow_operand<Matrix>(a);
  if (!m) return not_implemented();
  auto f = as_float(b);
  if (!f) return not_implemented();
  // check_divisor has already set the exception, so a bad divisor is reported at once and the
  // division is not started.
  if (!check_divisor("matrix", *f)) return Raised{};
  return owned_matrix(div(**m, *f));
}

// The operand order selects the core function, so that a block written on the left is handled by
// union_sub_first and one on the right by union_sub.
PyResult<Owned> matrix_or(PyObject* a, PyObject* b) {
  if (box_of<Matrix>(a)) {
    auto m = borrow_operand<Matrix>(a);
    if (!m) return not_implemented();
    if (box_of<Matrix>(b)) {
      std::optional<Shared<Matrix>> m2;
      if (!Shared<Matrix>::take(b, m2)) return Raised{};
      return owned_matrix(Matrix::merge(**m, **m2));
    }
    if (box_of<SubMatrixHandle>(b)) {
      std::optional<SubArg> s;
      if (!SubArg::take(b, s)) return Raised{};
      return owned_matrix(Matrix::union_sub(**m, **s));
    }
    return not_implemented();
  }
  // For block | matrix the interpreter asks sub_or first. That slot declines because b is not a
  // SubMatrix, and the expression then reaches this branch.
  if (box_of<SubMatrixHandle>(a) && box_of<Matrix>(b)) {
    auto s = borrow_operand<SubMatrixHandle>(a);
    if (!s) return not_implemented();
    std::optional<Shared<Matrix>> m;
    if (!Shared<Matrix>::take(b, m)) return Raised{};
    return owned_matrix(Matrix::union_sub_first(**s, **m));
  }
  return not_implemented();
}

// ---- SubMatrix ---------------------------------------------------------------

PyResult<Owned> sub_neg(SubArg self) { return owned_block(negated_block(*self)); }

// A sum yields a Matrix even when both operands are blocks, whereas negation, scaling and division
// of a block yield a SubMatrix.
PyResult<Owned> sub_add(PyObject* a, PyObject* b) {
  auto s = borrow_operand<SubMatrixHandle>(a);
  if (!s) return not_implemented();
  SumOperand r;
  if (!sum_operand(b, "sub_matrix + x", r)) return Raised{};
  if (r.matrix) return owned_matrix(add(**s, **r.matrix));
  return owned_matrix(add(**s, **r.sub));
}

// The same path as sub_add with the difference overloads; the block on the left is the one
// subtracted from.
PyResult<Owned> sub_sub(PyObject* a, PyObject* b) {
  auto s = borrow_operand<SubMatrixHandle>(a);
  if (!s) return not_implemented();
  SumOperand r;
  if (!sum_operand(b, "sub_matrix - x", r)) return Raised{};
  if (r.matrix) return owned_matrix(sub(**s, **r.matrix));
  return owned_matrix(sub(**s, **r.sub));
}

PyResult<Owned> sub_mul(PyObject* a, PyObject* b) {
  if (box_of<SubMatrixHandle>(a)) {
    auto s = borrow_operand<SubMatrixHandle>(a);
    auto f = as_float(b);
    // Either failure declines, so a right operand without a float value is left to the
    // interpreter, while matrix_mul raises the conversion error in that position.
    if (!s || !f) return not_implemented();
    return owned_block(scaled_block(**s, *f));
  }
  // The reflected case, number * block. The product is the same block scaling as above, with the
  // factor read from a.
  auto s = borrow_operand<SubMatrixHandle>(b);
  if (!s) return not_implemented();
  auto f = as_float(a);
  if (!f) return not_implemented();
  return owned_block(scaled_block(**s, *f));
}

// Mirrors matrix_div: borrow, convert, check the divisor, then divide. The label only changes the
// wording of the error.
PyResult<Owned> sub_div(PyObject* a, PyObject* b) {
  auto s = borrow_operand<SubMatrixHandle>(a);
  if (!s) return not_implemented();
  auto f = as_float(b);
  if (!f) return not_implemented();
  if (!check_divisor("sub_matrix", *f)) return Raised{};
  return owned_block(divided_block(**s, *f));
}

// Only a pair of blocks is joined here. Any mix with a Matrix must be declined so that matrix_or
// gets its turn.
PyResult<Owned> sub_or(PyObject* a, PyObject* b) {
  if (!box_of<SubMatrixHandle>(a) || !box_of<SubMatrixHandle>(b)) return not_implemented();
  auto s = borrow_operand<SubMatrixHandle>(a);
  auto t = borrow_operand<SubMatrixHandle>(b);
  if (!s || !t) return not_implemented();
  return owned_matrix(union_subs(**s, **t));
}

// The empty list means that no named methods are added, only number slots. Each function must go
// through the slot_unary or slot_binary wrapper that matches its operand count, since the cast to
// void* hides a mismatch from the compiler.
MethodRecord kMatrixSlots("Matrix", {},
                          {
                              {Py_nb_negative, reinterpret_cast<void*>(&slot_unary<&matrix_neg>)},
                              {Py_nb_add, reinterpret_cast<void*>(&slot_binary<&matrix_add>)},
                              {Py_nb_subtract, reinterpret_cast<void*>(&slot_binary<&matrix_sub>)},
                              {Py_nb_multiply, reinterpret_cast<void*>(&slot_binary<&matrix_mul>)},
                              {Py_nb_true_divide, reinterpret_cast<void*>(&slot_binary<&matrix_div>)},
                              {Py_nb_or, reinterpret_cast<void*>(&slot_binary<&matrix_or>)},
                          });

// Holds the same six slots as the Matrix table. An operator added to one class and not the other
// changes which mixed expressions reach which function.
MethodRecord kSubMatrixSlots("SubMatrix", {},
                             {
                                 {Py_nb_negative, reinterpret_cast<void*>(&slot_unary<&sub_neg>)},
                                 {Py_nb_add, reinterpret_cast<void*>(&slot_binary<&sub_add>)},
                                 {Py_nb_subtract, reinterpret_cast<void*>(&slot_binary<&sub_sub>)},
                                 {Py_nb_multiply, reinterpret_cast<void*>(&slot_binary<&sub_mul>)},
                                 {Py_nb_true_divide, reinterpret_cast<void*>(&slot_binary<&sub_div>)},
                                 {Py_nb_or, reinterpret_cast<void*>(&slot_binary<&sub_or>)},
                             });

}  // namespace ROR_UNITY_ID
}  // namespace
}  // namespace ror::py
