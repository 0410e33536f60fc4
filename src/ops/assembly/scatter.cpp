#include "ops/assembly/scatter.hpp"

#include <algorithm>
#include <optional>

#include "containers/element_field.hpp"
#include "core/format.hpp"
#include "models/kernel/cell_geom.hpp"
#include "models/sub_model.hpp"
#include "ops/assembly/coloring.hpp"
#include "core/parallel.hpp"

namespace ror {

namespace {

using Kernel = FunctionRef<Status(std::span<const CellGeom>, const SubElementField&, std::span<double>)>;
using CouplingKernel = FunctionRef<Status(std::span<const CellGeom>, std::span<const CellGeom>,
                                          const SubElementField&, std::span<double>)>;


// The cells of the first sub-space, colour class after colour class, the
// cells of a class in parallel; `add` receives each cell's element matrix.
Status element_block_colored(std::span<const SubFiniteElementSpaceHandle> spaces, std::size_t n_dual,
                             std::size_t n_primal, const Handle<SubElementField>& material, Kernel kernel,
                             FunctionRef<void(std::size_t, std::span<const double>)> add, const Cancel& cancel) {
  if (spaces.empty()) return fail("element_block_colored: no FE subspace");
  auto sg = spaces[0].read();
  // The sub-space's own queries lock its sub-mesh: the snapshot and the
  // count come before the sub-mesh is locked for the loop.
  std::vector<RefData> refs;
  refs.reserve(spaces.size());
  refs.push_back(ROR_TRY(RefData::snapshot(*sg)));
  const std::size_t n_cells = sg->cell_count();
  ROR_TRY(RefData::snapshot_further(spaces, sg->submesh(), refs, "element_block_colored"));
  auto mg = sg->submesh().read();
  auto cg = mg->coords().read();
  auto zg = material.read();
  const std::span<const NodeId> conn = mg->connectivity();
  const std::size_t n = refs[0].nodes_per_cell;
  ROR_TRY(ensure_nodes_alive(*cg, conn));
  const std::size_t m = n_dual * n_primal * n * n;
  const CellColoring& classes = cell_coloring(*sg, n_cells, n, conn, cg->live_count());
  const Coords& coords = *cg;
  const SubElementField& zone = *zg;
  for (const std::vector<std::size_t>& cls : classes) {
    ROR_TRY(cancel.check());
    ROR_TRY(par::try_for_each_piece(cls.size(), par::row_grain(n), [&](std::size_t b, std::size_t e) -> Status {
      std::vector<CellGeom> views;
      views.reserve(refs.size());
      std::vector<double> buf(m);
      for (std::size_t k = b; k < e; ++k) {
        const std::size_t c = cls[k];
        views.clear();
        for (const RefData& r : refs) views.emplace_back(r, coords, conn, c);
        std::fill(buf.begin(), buf.end(), 0.0);
        ROR_TRY(kernel(views, zone, buf));
        add(c, buf);
      }
      return {};
    }));
  }
  return {};
}

struct CouplingValues {
  std::vector<double> values;
  std::size_t per_cell = 0;
  std::size_t n_cells = 0;
};

// The element matrices of facing cell pairs, cell i's at i × ke.
Result<CouplingValues> coupling_block_values_per_cell(std::span<const SubFiniteElementSpaceHandle> row_spaces,
                                                      std::span<const SubFiniteElementSpaceHandle> col_spaces,
                                                      std::size_t n_dual, std::size_t n_primal,
                                                      const Handle<SubElementField>& material, CouplingKernel kernel) {
  if (row_spaces.empty()) return fail("coupling_block_values_per_cell: no row FE subspace");
  if (col_spaces.empty()) return fail("coupling_block_values_per_cell: no column FE subspace");
  auto rsg = row_spaces[0].read();
  std::optional<ReadGuard<SubFiniteElementSpace>> csg_own;
  if (!same(row_spaces[0], col_spaces[0])) csg_own.emplace(col_spaces[0].read());
  const SubFiniteElementSpace& rs = *rsg;
  const SubFiniteElementSpace& cs = csg_own ? **csg_own : *rsg;
  const std::size_t rc = rs.cell_count(), cc = cs.cell_count();
  std::vector<RefData> rrefs, crefs;
  rrefs.push_back(ROR_TRY(RefData::snapshot(rs)));
  ROR_TRY(RefData::snapshot_further(row_spaces, rs.submesh(), rrefs, "coupling_block_values_per_cell"));
  crefs.push_back(ROR_TRY(RefData::snapshot(cs)));
  ROR_TRY(RefData::snapshot_further(col_spaces, cs.submesh(), crefs, "coupling_block_values_per_cell"));

  auto rmg = rs.submesh().read();
  std::optional<ReadGuard<SubMesh>> cmg_own;
  if (!same(rs.submesh(), cs.submesh())) cmg_own.emplace(cs.submesh().read());
  const SubMesh& rm = *rmg;
  const SubMesh& cm = cmg_own ? **cmg_own : *rmg;
  auto rcg = rm.coords().read();
  std::optional<ReadGuard<Coords>> ccg_own;
  if (!same(rm.coords(), cm.coords())) ccg_own.emplace(cm.coords().read());
  const Coords& rcoords = *rcg;
  const Coords& ccoords = ccg_own ? **ccg_own : *rcg;
  auto zg = material.read();
  const std::span<const NodeId> rconn = rm.connectivity(), cconn = cm.connectivity();
  ROR_TRY(ensure_nodes_alive(rcoords, rconn));
  ROR_TRY(ensure_nodes_alive(ccoords, cconn));
  if (rc != cc)
    return fail("coupling block: the two sides of an interface must be conforming — {} cell(s) facing {}", rc, cc);
  const std::size_t nr = rc == 0 ? 0 : rconn.size() / rc, nc = rc == 0 ? 0 : cconn.size() / rc;
  CouplingValues out;
  out.n_cells = rc;
  out.per_cell = nr * nc * n_dual * n_primal;
  out.values.assign(rc * out.per_cell, 0.0);
  const SubElementField& zone = *zg;
  ROR_TRY(par::try_for_each_piece(rc, par::row_grain(nr), [&](std::size_t b, std::size_t e) -> Status {
    std::vector<CellGeom> rv, cv;
    rv.reserve(rrefs.size());
    cv.reserve(crefs.size());
    for (std::size_t i = b; i < e; ++i) {
      rv.clear();
      cv.clear();
      for (const RefData& r : rrefs) rv.emplace_back(r, rcoords, rconn, i);
      for (const RefData& r : crefs) cv.emplace_back(r, ccoords, cconn, i);
      ROR_TRY(kernel(rv, cv, zone, std::span<double>(out.values).subspan(i * out.per_cell, out.per_cell)));
    }
    return {};
  }));
  return out;
}

// The slots must have been built for a block of this shape: a pattern
// built for other cells or variables would send a cell's element matrix to
// positions meant for others. (Every slot lies inside the value array: the
// array has the pattern's entries, and the slots are positions the pattern
// found in its own rows.)
Status check_fit(const BlockSlots& slots, std::size_t cells, std::size_t per_cell) {
  const std::size_t covered = slots.form == BlockSlots::Form::Grouped ? slots.stride * slots.group : slots.stride;
  if (covered != per_cell || slots.cells.size() != cells * slots.stride)
    return fail("scatter_parallel: the pattern does not fit the block (built for other cells or variables)");
  return {};
}

Status scatter_computed(const SubMatrix& block, const BlockSlots& slots, std::vector<double>& values,
                        const Cancel& cancel) {
  const ComputedRecipe& recipe = *block.recipe();
  auto smg = recipe.sub_model.read();
  const SubModelKind& sub = smg->payload();
  if (!recipe.material) return fail("{}: a computed matrix block needs material data", sub.label());
  const Domain* domain = sub.as_domain();
  if (!domain) return fail("{}: a computed matrix block needs an element kernel", sub.label());

  std::optional<ReadGuard<SubElementField>> stress, deformation, previous;
  const auto* stress_in = std::get_if<KernelInputs::Stress>(&recipe.inputs.value);
  const auto* behavior_in = std::get_if<KernelInputs::Behavior>(&recipe.inputs.value);
  if (stress_in) stress.emplace(stress_in->stress.read());
  if (behavior_in) {
    deformation.emplace(behavior_in->deformation.read());
    previous.emplace(behavior_in->prev.read());
  }
  ZoneLayout zone_layout;
  ElementLayout element_layout;
  {
    auto mz = recipe.material->read();
    if (behavior_in) {
      const Behavior* law = sub.as_behavior();
      if (!law) return fail("{}: a behaviour recipe needs a law", sub.label());
      zone_layout = ROR_TRY(law->zone_layout(**deformation, **previous, *mz));
    }
    element_layout = ROR_TRY(domain->element_layout(recipe.kind, &*mz, stress ? &**stress : nullptr));
  }
  KernelInputView view;
  if (stress) view.value = &**stress;
  if (behavior_in)
    view.value = KernelInputView::Behavior{&**deformation, &**previous, &zone_layout, behavior_in->dt};
  if (slots.form == BlockSlots::Form::Literal)
    return fail("scatter_parallel: pattern/block kind mismatch (computed block)");

  const std::size_t nd = block.dual_vars().size(), np = block.primal_vars().size();
  const double factor = block.factor();
  if (recipe.col_fespaces.empty()) {
    std::size_t n = 0, cells = 0;
    {
      auto sg = recipe.fespaces.empty() ? std::optional<ReadGuard<SubFiniteElementSpace>>()
                                        : std::optional(recipe.fespaces[0].read());
      if (sg) {
        n = (*sg)->nodes_per_cell();
        cells = (*sg)->cell_count();
      }
    }
    if (!recipe.fespaces.empty()) ROR_TRY(check_fit(slots, cells, nd * np * n * n));
    return element_block_colored(
        recipe.fespaces, nd, np, *recipe.material,
        [&](std::span<const CellGeom> cells_in, const SubElementField& zone, std::span<double> out) {
          return sub.matrix_element(recipe.kind, cells_in, &zone, element_layout, view, out);
        },
        [&](std::size_t c, std::span<const double> ke) { slots.each_entry(c, ke, values, factor); }, cancel);
  }
  CouplingValues cv = ROR_TRY(coupling_block_values_per_cell(
      recipe.fespaces, recipe.col_fespaces, nd, np, *recipe.material,
      [&](std::span<const CellGeom> rows, std::span<const CellGeom> cols, const SubElementField& zone,
          std::span<double> out) { return domain->coupling_element(recipe.kind, rows, cols, &zone, element_layout, out); }));
  ROR_TRY(check_fit(slots, cv.n_cells, cv.per_cell));
  for (std::size_t i = 0; i < cv.n_cells; ++i)
    slots.each_entry(i, std::span<const double>(cv.values).subspan(i * cv.per_cell, cv.per_cell), values, factor);
  return {};
}

}  // namespace

Result<std::vector<double>> scatter_parallel(std::span<const SubMatrixHandle> blocks, const AssemblyPattern& pattern,
                                             const Cancel& cancel) {
  std::vector<double> values(pattern.nnz(), 0.0);
  if (pattern.block_slots.size() != blocks.size())
    return fail("scatter_parallel: the pattern was built for {} block(s), the matrix has {}",
                pattern.block_slots.size(), blocks.size());
  for (std::size_t f = 0; f < blocks.size(); ++f) {
    ROR_TRY(cancel.check());
    auto g = blocks[f].read();
    const BlockSlots& slots = pattern.block_slots[f];
    if (!g->is_computed()) {
      if (slots.form != BlockSlots::Form::Literal)
        return fail("scatter_parallel: pattern/block kind mismatch (literal block)");
      const Coo& coo = g->coo();
      const double factor = g->factor();
      const std::size_t k_end = std::min(coo.size(), slots.literal.size());
      for (std::size_t k = 0; k < k_end; ++k) {
        const std::size_t p = slots.literal[k];
        if (p >= values.size()) return fail("scatter_parallel: the pattern does not fit the block (built for other entries)");
        const double v = coo.values[k] * factor;
        values[p] = v + values[p];
      }
      continue;
    }
    ROR_TRY(scatter_computed(*g, slots, values, cancel));
  }
  return values;
}

}  // namespace ror
