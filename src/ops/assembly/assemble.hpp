// Assembly of a model into a matrix of one kind, and the re-assembly of a
// matrix's own blocks in place.
#pragma once

#include <optional>
#include <variant>

#include "core/cancel.hpp"
#include "containers/element_field.hpp"
#include "containers/matrix.hpp"
#include "core/error.hpp"
#include "models/model.hpp"

namespace ror {

// The extra input of one assembly: none (stiffness, mass), a stress field
// (geometric) or the behaviour inputs (tangent).
struct AssemblyInputs {
  struct None {};
  struct Stress {
    const ElementField* stress = nullptr;
  };
  struct Behavior {
    const ElementField* deformation = nullptr;
    const ElementField* prev = nullptr;  // null: the law's initial state
    std::optional<double> dt;
  };
  std::variant<None, Stress, Behavior> value;
};

// A new matrix holding one block per contribution of every sub-model (in
// model order), with its assembled storage filled on the model's cached
// pattern of this kind (built and stored on first use; rebuilt without
// being stored when the blocks no longer fit it). Fails with the zone
// look-ups' errors, "{}: this law is rate-dependent and needs a time
// increment — pass `dt` to tangent", "{}: a tangent needs a behaviour",
// the contributions' errors, and those of the pattern and the scatter.
Result<Matrix> assemble_kind(const Model& model, const ElementField& materials, MatrixKind kind,
                             const AssemblyInputs& inputs);

// Rebuilds the matrix's assembled storage from its blocks (literal and
// computed) on a fresh pattern. The storage is replaced only on success;
// a solver object kept on the old values is dropped with them. `cancel`
// is polled after the pattern, before each block and between colour
// classes; an interruption leaves the matrix as it was.
Status assemble_matrix(Matrix& matrix, const Cancel& cancel = kNoCancel);

}  // namespace ror
