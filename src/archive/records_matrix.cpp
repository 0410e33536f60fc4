// Records of matrix blocks and the inline form of matrices.
//
//   SubMatrix  row_support: SubMesh id | col_support: SubMesh id |
//              dual_vars: list of text | primal_vars: list of text |
//              ordering: variant (2) | coo: (nrows: u64, ncols: u64,
//              row_indices: list of u64, col_indices: list of u64, values:
//              list of f64, unscaled) | symmetry: variant (3; Half is
//              followed by its pair id, u64) | recipe: option of a computed
//              recipe | physics: list of variant (6) | factor: f64
//   recipe     sub_model: SubModel id | fespaces: list of SubFiniteElementSpace
//              ids | material: option of SubElementField id | kind: variant
//              (4) | inputs: variant (3: none; stress id; deformation id,
//              prev id, dt: f64) | col_fespaces: list of SubFiniteElementSpace
//              ids
//   Matrix     subs: list of block ids
//
// Neither the assembled storage nor the solver cache is stored: a loaded
// matrix is finalized again before a product or a solve.
//
// A computed block stores its sizes and no entry; on load its sizes must
// agree with its supports and variables, and its recipe must name at
// least one sub-space, as every block the assembler makes does.
#include <algorithm>

#include "archive/model_records.hpp"
#include "containers/element_field.hpp"
#include "models/sub_model.hpp"
#include "core/format.hpp"

namespace ror::archive {

namespace {

constexpr std::uint32_t kOrderings = 2;
constexpr std::uint32_t kSymmetries = 3;
constexpr std::uint32_t kPhysics = static_cast<std::uint32_t>(kPhysicsCount);
constexpr std::uint32_t kKinds = static_cast<std::uint32_t>(kMatrixKindCount);
constexpr std::uint32_t kInputs = 3;

Status write_recipe(Writer& w, const ComputedRecipe& c) {
  ROR_TRY(write_handle(w, c.sub_model));
  ROR_TRY(write_handles(w, c.fespaces));
  w.option_tag(c.material.has_value());
  if (c.material) ROR_TRY(write_handle(w, *c.material));
  w.variant(static_cast<std::uint32_t>(c.kind));
  w.variant(static_cast<std::uint32_t>(c.inputs.value.index()));
  if (const auto* s = std::get_if<KernelInputs::Stress>(&c.inputs.value)) ROR_TRY(write_handle(w, s->stress));
  if (const auto* b = std::get_if<KernelInputs::Behavior>(&c.inputs.value)) {
    ROR_TRY(write_handle(w, b->deformation));
    ROR_TRY(write_handle(w, b->prev));
    w.f64(b->dt);
  }
  return write_handles(w, c.col_fespaces);
}

Result<ComputedRecipe> read_recipe(Reader& r) {
  Handle<SubModel> sub_model = ROR_TRY(read_handle<SubModel>(r));
  std::vector<Handle<SubFiniteElementSpace>> fespaces = ROR_TRY(read_handles<SubFiniteElementSpace>(r));
  std::optional<Handle<SubElementField>> material;
  if (ROR_TRY(r.option_tag())) material = ROR_TRY(read_handle<SubElementField>(r));
  const auto kind = static_cast<MatrixKind>(ROR_TRY(r.variant(kKinds)));
  KernelInputs inputs;
  switch (ROR_TRY(r.variant(kInputs))) {
    case 0: break;
    case 1: inputs.value = KernelInputs::Stress{ROR_TRY(read_handle<SubElementField>(r))}; break;
    default: {
      Handle<SubElementField> deformation = ROR_TRY(read_handle<SubElementField>(r));
      Handle<SubElementField> prev = ROR_TRY(read_handle<SubElementField>(r));
      inputs.value = KernelInputs::Behavior{std::move(deformation), std::move(prev), ROR_TRY(r.f64())};
    }
  }
  std::vector<Handle<SubFiniteElementSpace>> col_fespaces = ROR_TRY(read_handles<SubFiniteElementSpace>(r));
  return ComputedRecipe{std::move(sub_model), std::move(fespaces), std::move(material), kind, std::move(inputs),
                        std::move(col_fespaces)};
}

// A recipe as the assembler makes it: the sub-model's own layout of that
// kind (sub-spaces, supports, variables, ordering), and zones on its
// material sub-space. The element kernels size their work by the
// sub-model, so a recipe that disagrees would let them write past the
// block's element buffer or read past a zone.
Status check_recipe(const ComputedRecipe& c, const SubMeshHandle& row_support, const SubMeshHandle& col_support,
                    const std::vector<std::string>& dual_vars, const std::vector<std::string>& primal_vars,
                    DofOrdering ordering) {
  auto damaged = [](std::string what) {
    return Error::serialization("SubMatrix: the computed block's recipe " + what + " — the file is damaged");
  };
  auto g = c.sub_model.read();
  const SubModelKind& sub = g->payload();
  if (!c.col_fespaces.empty()) return damaged("couples two sides, which no sub-model of this build does");
  const std::optional<MatrixLayout> layout = sub.matrix_layout(c.kind);
  if (!layout)
    return damaged(fmt::format("asks a {} matrix of a {} sub-model, which has none", matrix_kind_debug(c.kind),
                               sub.label()));
  bool fits = layout->fespaces.size() == c.fespaces.size() && same(layout->support, row_support) &&
              same(layout->support, col_support) && layout->dual_vars == dual_vars &&
              layout->primal_vars == primal_vars && layout->ordering == ordering;
  for (std::size_t i = 0; fits && i < c.fespaces.size(); ++i) fits = same(layout->fespaces[i], c.fespaces[i]);
  if (!fits) return damaged(fmt::format("does not match the {} sub-model's own layout", sub.label()));
  const Domain* domain = sub.as_domain();
  if (!domain) return damaged(fmt::format("names a {} sub-model, which computes no matrix values cell by cell", sub.label()));
  const SubFiniteElementSpaceHandle space = domain->material_fespace();
  auto on_space = [&](const Handle<SubElementField>& z) { return same(z.read()->support(), space); };
  bool zones = !c.material || on_space(*c.material);
  if (const auto* st = std::get_if<KernelInputs::Stress>(&c.inputs.value)) zones = zones && on_space(st->stress);
  if (const auto* b = std::get_if<KernelInputs::Behavior>(&c.inputs.value))
    zones = zones && on_space(b->deformation) && on_space(b->prev);
  if (!zones) return damaged("names a field zone that is not on the sub-model's subspace");
  return {};
}

}  // namespace

Result<Bytes> Portable<SubMatrix>::to_bytes(const SubMatrix& b) {
  Writer w;
  ROR_TRY(write_handle(w, b.row_support()));
  ROR_TRY(write_handle(w, b.col_support()));
  w.texts(b.dual_vars());
  w.texts(b.primal_vars());
  w.variant(static_cast<std::uint32_t>(b.ordering()));
  const Coo& coo = b.coo();
  w.u64(coo.nrows);
  w.u64(coo.ncols);
  w.u64(coo.row_indices.size());
  for (std::size_t i : coo.row_indices) w.u64(i);
  w.u64(coo.col_indices.size());
  for (std::size_t i : coo.col_indices) w.u64(i);
  w.f64s(coo.values);
  const Symmetry s = b.symmetry();
  w.variant(static_cast<std::uint32_t>(s.kind));
  if (s.is_half()) w.u64(s.pair);
  w.option_tag(b.is_computed());
  if (b.is_computed()) ROR_TRY(write_recipe(w, *b.recipe()));
  w.u64(b.physics().size());
  for (Physics p : b.physics()) w.variant(static_cast<std::uint32_t>(p));
  w.f64(b.factor());
  return w.take();
}

Result<SubMatrix> Portable<SubMatrix>::from_bytes(ByteSpan payload) {
  Reader r(payload, "struct SubMatrix with 10 elements");
  SubMeshHandle row_support = ROR_TRY(read_handle<SubMesh>(r));
  SubMeshHandle col_support = ROR_TRY(read_handle<SubMesh>(r));
  std::vector<std::string> dual_vars = ROR_TRY(r.texts());
  std::vector<std::string> primal_vars = ROR_TRY(r.texts());
  const auto ordering = static_cast<DofOrdering>(ROR_TRY(r.variant(kOrderings)));
  Coo coo;
  coo.nrows = static_cast<std::size_t>(ROR_TRY(r.u64()));
  coo.ncols = static_cast<std::size_t>(ROR_TRY(r.u64()));
  std::vector<std::uint64_t> rows = ROR_TRY(r.u64s());
  std::vector<std::uint64_t> cols = ROR_TRY(r.u64s());
  std::vector<double> values = ROR_TRY(r.f64s());
  Symmetry symmetry;
  switch (ROR_TRY(r.variant(kSymmetries))) {
    case 0: symmetry = Symmetry::full(); break;
    case 1: symmetry = Symmetry::half(ROR_TRY(r.u64())); break;
    default: symmetry = Symmetry::none(); break;
  }
  std::optional<ComputedRecipe> recipe;
  if (ROR_TRY(r.option_tag())) recipe = ROR_TRY(read_recipe(r));
  const std::uint64_t n_physics = ROR_TRY(r.u64());
  std::vector<Physics> physics;
  for (std::uint64_t i = 0; i < n_physics; ++i) physics.push_back(static_cast<Physics>(ROR_TRY(r.variant(kPhysics))));
  const double factor = ROR_TRY(r.f64());

  if (recipe) {
    if (recipe->fespaces.empty())
      return Error::serialization("SubMatrix: a computed block's recipe names no FE subspace — the file is damaged");
    ROR_TRY(check_recipe(*recipe, row_support, col_support, dual_vars, primal_vars, ordering));
    const std::size_t nrows = coo.nrows, ncols = coo.ncols;
    Result<SubMatrix> block = SubMatrix::computed(std::move(row_support), std::move(col_support),
                                                  std::move(dual_vars), std::move(primal_vars), ordering, symmetry,
                                                  std::move(*recipe));
    if (!block.ok()) return Error::serialization(block.error().display());
    if (block->n_rows() != nrows || block->n_cols() != ncols)
      return Error::serialization(fmt::format(
          "SubMatrix: the computed block is stored as {}×{} but its supports and variables make it {}×{} — the file "
          "is damaged",
          nrows, ncols, block->n_rows(), block->n_cols()));
    block->set_physics(std::move(physics));
    block->set_factor(factor);
    return block;
  }
  // The entries are the triples of the three lists up to the shortest one.
  const std::size_t n = std::min({rows.size(), cols.size(), values.size()});
  coo.row_indices.assign(rows.begin(), rows.begin() + static_cast<std::ptrdiff_t>(n));
  coo.col_indices.assign(cols.begin(), cols.begin() + static_cast<std::ptrdiff_t>(n));
  values.resize(n);
  coo.values = std::move(values);
  // from_coo seals both supports again and refuses sizes that disagree
  // with the supports and variables, and any entry outside the block.
  Result<SubMatrix> block = SubMatrix::from_coo(std::move(row_support), std::move(col_support), std::move(dual_vars),
                                                std::move(primal_vars), ordering, symmetry, std::move(coo));
  if (!block.ok()) return Error::serialization(block.error().display());
  block->set_physics(std::move(physics));
  block->set_factor(factor);
  return block;
}

Result<Bytes> Container<Matrix>::to_payload(const Matrix& m) { return write_zones(m); }

Result<Matrix> Container<Matrix>::from_payload(ByteSpan payload) {
  return read_zones<Matrix>(payload, "struct Matrix with 1 element");
}

}  // namespace ror::archive
