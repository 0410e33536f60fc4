/*
 * Couples two facing sides point for point through an exchange h·(a − b). Creation checks that
 * cells and nodes pair up, and everything after relies on that pairing. The stiffness path lists
 * two diagonal blocks and two coupling blocks in contributions, which element_matrix and
 * coupling_element fill with opposite signs. The residual path first forms the jump between the
 * sides in residual_input, then internal_force_element integrates it on each side. Both paths
 * follow the order of components_.
 */
#include "models/kinds/interface_transfer/interface_transfer.hpp"

#include <array>
#include <cmath>
#include <cstdlib>
#include <optional>

#include <fmt/ranges.h>

#include "containers/element_field.hpp"
#include "containers/finite_element_space/space.hpp"
#include "containers/node_field.hpp"
#include "core/format.hpp"
#include "models/kernel/cell_geom.hpp"
#include "models/kernel/finite_data.hpp"
#include "models/kernel/pointwise.hpp"
#include "models/kinds/body_cells.hpp"
#include "models/kinds/constraint/frame.hpp"
#include "models/kinds/register.hpp"
#include "models/kinds/transport.hpp"
#include "models/model.hpp"

namespace ror {

MaterialBound InterfaceTransfer::material_bound(std::string_view component) const { return exchange_bound(component); }

ROR_REGISTER_SUB_MODEL_KIND(SubModelKindIndex::InterfaceTransfer, InterfaceTransfer);

namespace {

constexpr std::string_view kInterfaceLabel = "InterfaceTransfer";

// 1.000e-9, 2.500e-1, 1.500e0: three decimals, the exponent without a
// plus sign or leading zeros.
std::string scientific3(double x) {
  std::string s = fmt::format("{:.3e}", x);
  const auto e = s.find('e');
  // Infinity and NaN print without an exponent and are returned as they are.
  if (e == std::string::npos) return s;
  std::string exp = s.substr(e + 1);
  bool negative = false;
  std::size_t i = 0;
  // For 1e-9 the exponent text is "-09": the sign is recorded and skipped, then the zero is
  // dropped, leaving "9". The loop stops before the last digit, so "+00" still gives "0".
  if (i < exp.size() && (exp[i] == '+' || exp[i] == '-')) negative = exp[i++] == '-';
  while (i + 1 < exp.size() && exp[i] == '0') ++i;
  return s.substr(0, e + 1) + (negative ? "-" : "") + exp.substr(i);
}

// What the pairing checks need from one side, copied out under one short read so that the
// sub-space is no longer locked when the meshes are read.
struct FacingSide {
  SubMeshHandle mesh;
  std::size_t gauss = 0;
};

FacingSide facing_side(const SubFiniteElementSpaceHandle& s) {
  auto g = s.read();
  return {g->submesh(), g->gauss_count()};
}

// Element types, cell counts and Gauss counts of the two sides.
Status check_facing_shapes(const FacingSide& a, const FacingSide& b) {
  // Each side is read in its own scope, so the first lock is gone before the second is taken. This
  // matters when both sides are one sub-mesh.
  ElementType ta, tb;
  std::size_t ca, cb;
  {
    auto ma = a.mesh.read();
    ta = ma->element_type();
    ca = ma->cell_count();
  }
  {
    auto mb = b.mesh.read();
    tb = mb->element_type();
    cb = mb->cell_count();
  }
  if (ta != tb)
    return fail("InterfaceTransfer: the two sides must carry the same element type — {} facing {}", name(ta),
                name(tb));
  if (ca != cb) return fail("InterfaceTransfer: the two sides must be conforming — {} cell(s) facing {}", ca, cb);
  // Every block reads the facing cell's shape values and the material by
  // the row side's Gauss index.
  if (a.gauss != b.gauss)
    return fail("InterfaceTransfer: the two sides carry {} and {} integration point(s) per cell — an exchange "
                "needs them point for point; give both sides the same quadrature",
                a.gauss, b.gauss);
  return {};
}

// Node k of cell i of A within `tol` of node k of cell i of B.
Status check_facing_nodes(const FacingSide& a, const FacingSide& b, double tol) {
  // One lock per distinct sub-mesh: the two sides may be one sub-mesh, and
  // a read lock is not taken twice on one thread.
  auto ma = a.mesh.read();
  std::optional<ReadGuard<SubMesh>> other;
  if (!same(a.mesh, b.mesh)) other.emplace(b.mesh.read());
  const SubMesh& mesh_b = other ? **other : *ma;
  const CoordsHandle ca = ma->coords(), cb = mesh_b.coords();
  const std::span<const NodeId> conn_a = ma->connectivity(), conn_b = mesh_b.connectivity();
  const auto check = [&](const Coords& xa, const Coords& xb) -> Status {
    // Points of different dimension are compared over their common axes: a 2D point facing a 3D
    // one is compared on the first two coordinates.
    const std::size_t d = std::min<std::size_t>(xa.dim(), xb.dim());
    const std::size_t n = std::min(conn_a.size(), conn_b.size());
    // A slot runs through the cells in order: with 4 nodes per cell, slot 5 is local node 1 of
    // cell 1, both counted from 0.
    for (std::size_t s = 0; s < n; ++s) {
      const std::span<const double> pa = ROR_TRY(xa.position(conn_a[s]));
      const std::span<const double> pb = ROR_TRY(xb.position(conn_b[s]));
      double sum = 0.0;
      for (std::size_t k = 0; k < d; ++k) sum += (pa[k] - pb[k]) * (pa[k] - pb[k]);
      const double dist = std::sqrt(sum);
      // Written as a negation so that a NaN distance is refused too, since every comparison with
      // NaN is false. A distance equal to the tolerance passes.
      if (!(dist <= tol))
        return fail("InterfaceTransfer: the interface is not node-conforming — the node pair at connectivity slot {} "
                    "is {} apart (tolerance {}). Local node `k` of a cell must face local node `k` of its counterpart.",
                    s, scientific3(dist), scientific3(tol));
    }
    return {};
  };
  // Coordinates follow the same locking rule as the sub-meshes: when both sides share one Coords
  // it is read once and passed twice.
  if (same(ca, cb)) {
    auto x = ca.read();
    return check(*x, *x);
  }
  auto xa = ca.read();
  auto xb = cb.read();
  return check(*xa, *xb);
}

// A cell whose every node faces itself exchanges h·(c − c) = 0: the joint
// would silently add nothing. Refused naming the cell and its nodes.
Status check_not_self_facing(const FacingSide& a, const FacingSide& b) {
  auto ma = a.mesh.read();
  std::optional<ReadGuard<SubMesh>> other;
  if (!same(a.mesh, b.mesh)) other.emplace(b.mesh.read());
  const SubMesh& mesh_b = other ? **other : *ma;
  const std::size_t npc = ma->nodes_per_cell();
  const std::span<const NodeId> conn_a = ma->connectivity(), conn_b = mesh_b.connectivity();
  // The lower bound of 1 avoids a division by zero for a cell type without nodes; the loop then
  // has nothing to visit.
  const std::size_t cells = std::min(conn_a.size(), conn_b.size()) / std::max<std::size_t>(npc, 1);
  for (std::size_t c = 0; c < cells; ++c) {
    const auto ca = conn_a.subspan(c * npc, npc), cb = conn_b.subspan(c * npc, npc);
    // Only a full match in local order is refused. A cell sharing some nodes with its counterpart
    // passes, for example (4, 7) facing (4, 9), because node 7 still exchanges with node 9.
    if (std::equal(ca.begin(), ca.end(), cb.begin()))
      return fail("InterfaceTransfer: cell {} faces itself (nodes {} on both sides), so its exchange h·(a − b) "
                  "cancels to nothing — the two sides must be distinct faces with their own nodes (duplicate the "
                  "interface nodes, one copy per side)",
                  c, fmt::join(ca, ", "));
  }
  return {};
}

// One FNV-1a step: the xor must come before the multiplication, and the unsigned product wraps
// modulo 2^64 by design of the hash.
void fnv1a_byte(std::uint64_t& h, std::uint8_t byte) {
  h ^= byte;
  h *= 0x100000001b3ULL;
}

}  // namespace

Result<InterfaceTransfer> InterfaceTransfer::create(const SubFiniteElementSpaceHandle& side_a,
                                                    const SubFiniteElementSpaceHandle& side_b, const Model& target,
                                                    std::vector<VariablePair> components, double tol) {
  // The tolerance and the variable pairs are settled before either side is read, and the physics
  // tag comes from the target, which is not stored.
  ROR_TRY(check_tolerance(tol, kInterfaceLabel));
  ROR_TRY(require_pairs(kInterfaceLabel, components));
  const Physics physics = ROR_TRY(target_physics(kInterfaceLabel, target, components));
  ROR_TRY(check_distinct_pairs(kInterfaceLabel, components));
  const FacingSide a = facing_side(side_a), b = facing_side(side_b);
  // Must come before the node checks, which walk both connectivities with one index: that pairs
  // the right local nodes only if element types and cell counts agree.
  ROR_TRY(check_facing_shapes(a, b));
  {
    const std::vector<std::string> duals = dual_names_of(components);
    const SubMeshHandle sa = side_a.read()->submesh(), sb = side_b.read()->submesh();
    // One call per side, each with its own label, so that an error can tell which side is off the
    // body.
    ROR_TRY(check_cells_on_body(target, duals, std::span(&sa, 1), kInterfaceLabel, "side_a"));
    ROR_TRY(check_cells_on_body(target, duals, std::span(&sb, 1), kInterfaceLabel, "side_b"));
  }
  ROR_TRY(check_facing_nodes(a, b, tol));
  ROR_TRY(check_not_self_facing(a, b));
  auto [support_a, da] = ROR_TRY(TransportKind::prepare(side_a, kInterfaceLabel));
  auto [support_b, db] = ROR_TRY(TransportKind::prepare(side_b, kInterfaceLabel));
  return InterfaceTransfer(side_a, side_b, std::move(support_a), std::move(support_b), std::move(components), physics);
}

Result<Model> InterfaceTransfer::pair_spaces(const FiniteElementSpace& side_a, const FiniteElementSpace& side_b,
                                             const Model& target, const std::vector<VariablePair>& components,
                                             double tol) {
  if (side_a.subs.size() != side_b.subs.size())
    return fail("interface_transfer: the two sides must hold the same number of FE subspaces — {} facing {}",
                side_a.subs.size(), side_b.subs.size());
  Model out;
  // Sub-spaces are paired by position, so both spaces must list their parts in the same order. The
  // first pair that fails ends the build and the partial model is discarded; two empty spaces give
  // an empty model.
  for (std::size_t j = 0; j < side_a.subs.size(); ++j) {
    InterfaceTransfer t = ROR_TRY(create(side_a.subs[j], side_b.subs[j], target, components, tol));
    ROR_TRY(out.add_sub(SubModelHandle::make(SubModel(std::make_unique<InterfaceTransfer>(std::move(t))))));
  }
  return out;
}

Result<InterfaceTransfer> InterfaceTransfer::from_record(Record r) {
  ROR_TRY(require_pairs(kInterfaceLabel, r.components));
  ROR_TRY(check_distinct_pairs(kInterfaceLabel, r.components));
  // Shapes are compared again because the element routines index both sides by one cell and Gauss
  // numbering. Node positions are not compared here, and the physics tag is taken from the record.
  ROR_TRY(check_facing_shapes(facing_side(*r.side_a), facing_side(*r.side_b)));
  ROR_TRY(TransportKind::prepare(*r.side_a, kInterfaceLabel));
  ROR_TRY(TransportKind::prepare(*r.side_b, kInterfaceLabel));
  return InterfaceTransfer(*r.side_a, *r.side_b, *r.support_a, *r.support_b, std::move(r.components), r.physics);
}

std::optional<CoordsHandle> InterfaceTransfer::coords() const { return support_a_.read()->coords(); }

// The id depends on content alone: A's nodes, B's nodes, then the second and the first names of
// the pairs. Swapping the sides changes the order of the bytes hashed, so the order of the sides
// counts.
std::uint64_t InterfaceTransfer::pair_id() const {
  std::uint64_t h = 0xcbf29ce484222325ULL;
  for (const SubMeshHandle* s : {&support_a_, &support_b_}) {
    auto g = s->read();
    for (const NodeId id : g->connectivity()) {
      const auto v = static_cast<std::uint32_t>(id);
      // Bytes are taken by shifting, lowest first, so the hash does not depend on the machine's
      // byte order: node 258 feeds 2, 1, 0, 0.
      for (int k = 0; k < 4; ++k) fnv1a_byte(h, static_cast<std::uint8_t>(v >> (8 * k)));
    }
  }
  for (const auto& p : components_)
    for (const char ch : p.second) fnv1a_byte(h, static_cast<std::uint8_t>(ch));
  for (const auto& p : components_)
    for (const char ch : p.first) fnv1a_byte(h, static_cast<std::uint8_t>(ch));
  return h;
}

// Used for a side's stiffness block and for its residual rows alike, so both place their entries
// by the same description.
MatrixLayout InterfaceTransfer::diagonal_layout(const SubFiniteElementSpaceHandle& side,
                                                const SubMeshHandle& support) const {
  return MatrixLayout{Symmetry::full(), {side}, dual_vars(), primal_vars(), support, DofOrdering::NodesThenVars};
}

CouplingLayout InterfaceTransfer::coupling_layout(const SubFiniteElementSpaceHandle& rows,
                                                  const SubMeshHandle& row_support,
                                                  const SubFiniteElementSpaceHandle& cols,
                                                  const SubMeshHandle& col_support, std::uint64_t id) const {
  return CouplingLayout{Symmetry::half(id), {rows},      {cols},      dual_vars(),
                        primal_vars(),      row_support, col_support, DofOrdering::NodesThenVars};
}

Result<std::vector<Contribution>> InterfaceTransfer::contributions(
    MatrixKind kind, const std::optional<Handle<SubElementField>>&) const {
  std::vector<Contribution> out;
  // Any other matrix kind gets an empty list, not an error: the exchange contributes to the
  // stiffness only.
  if (kind != MatrixKind::Stiffness) return out;
  const std::uint64_t h = pair_id();
  out.push_back(Contribution{diagonal_layout(side_a_, support_a_)});
  out.push_back(Contribution{diagonal_layout(side_b_, support_b_)});
  // The two halves get ids that differ in the lowest bit alone, cleared for A's rows and set for
  // B's. A hash ending in 6 or in 7 gives the pair 6 and 7 either way, so the halves never share
  // an id.
  out.push_back(Contribution{coupling_layout(side_a_, support_a_, side_b_, support_b_, h & ~std::uint64_t{1})});
  out.push_back(Contribution{coupling_layout(side_b_, support_b_, side_a_, support_a_, h | std::uint64_t{1})});
  return out;
}

Result<ElementLayout> InterfaceTransfer::element_layout(MatrixKind, const SubElementField* material,
                                                        const SubElementField*) const {
  ElementLayout l;
  // The element routines dereference the material without a test, so its absence has to be caught
  // here. The indices resolved below keep the order of material_components().
  if (!material)
    return fail("{}: the element routine reads material {}, and no material field was supplied", kInterfaceLabel,
                quoted_names(material_components()));
  l.material = ROR_TRY(material->resolve_components("material", material_components()));
  return l;
}

Status InterfaceTransfer::element_matrix(std::span<const CellGeom> cells, const SubElementField* material,
                                         const ElementLayout& layout, std::span<double> out) const {
  // The same cell supplies rows and columns, with factor +1: this is a side's own share of the
  // exchange, and coupling_element subtracts the facing share.
  exchange_matrix(cells[0], cells[0], *material, layout.material, 1.0, out);
  return {};
}

Status InterfaceTransfer::coupling_element(MatrixKind kind, std::span<const CellGeom> row_cells,
                                           std::span<const CellGeom> col_cells, const SubElementField* material,
                                           const ElementLayout& layout, std::span<double> out) const {
  if (kind != MatrixKind::Stiffness) return Domain::coupling_element(kind, row_cells, col_cells, material, layout, out);
  // The factor −1 completes the difference. At a point with h = 2, a = 5 and b = 3, A's two blocks
  // give 2·5 − 2·3 = 4 and B's give −4, so what one side gains the other loses.
  exchange_matrix(row_cells[0], col_cells[0], *material, layout.material, -1.0, out);
  return {};
}

std::vector<std::string> InterfaceTransfer::internal_force_reads() const {
  std::vector<std::string> v;
  // One name per pair, in the order of components_; residual_input writes its columns in this same
  // order.
  for (const auto& p : components_) v.push_back("jump_" + p.first);
  return v;
}

Result<Handle<SubElementField>> InterfaceTransfer::residual_input(const SubFiniteElementSpaceHandle& space,
                                                                  const NodeField& solution) const {
  // The qualified call runs the base interpolation; an unqualified one would come straight back
  // here and never end. Both sides are evaluated whichever one is asked for, since the jump needs
  // both.
  const Handle<SubElementField> za = ROR_TRY(SubModelKind::residual_input(side_a_, solution));
  const Handle<SubElementField> zb = ROR_TRY(SubModelKind::residual_input(side_b_, solution));
  SubElementField jump = ROR_TRY(SubElementField::create(space, internal_force_reads()));
  // Any space other than side A is treated as side B. The jump is own minus facing: with a = 5 and
  // b = 3, side A gets 2 and side B gets −2.
  const bool on_a = same(space, side_a_);
  const Handle<SubElementField>& own = on_a ? za : zb;
  const Handle<SubElementField>& other = on_a ? zb : za;
  const std::vector<std::string> primals = primal_vars();
  auto og = own.read();
  auto tg = other.read();
  // Indices are resolved in each field separately, so the two may store their components in
  // different orders or hold different numbers of them.
  const std::vector<std::uint32_t> oi = ROR_TRY(og->resolve_components("solution", primals));
  const std::vector<std::uint32_t> ti = ROR_TRY(tg->resolve_components("solution", primals));
  // The loop below uses one row index for all three fields, so unequal counts would read or write
  // past an end.
  if (og->row_count() != tg->row_count() || jump.row_count() != og->row_count())
    return fail("InterfaceTransfer: the two sides carry {} and {} integration point(s) — a jump needs them point for "
                "point",
                og->row_count(), tg->row_count());
  const std::size_t m = primals.size();
  const std::span<double> out = jump.values_mut();
  const std::span<const double> ov = og->values(), tv = tg->values();
  const std::size_t on = og->component_count(), tn = tg->component_count();
  // Values are stored row by row. With 3 stored components, row 4 and index 2 read ov[14]; with m
  // = 2, column 1 of that row is written to out[9].
  for (std::size_t r = 0; r < og->row_count(); ++r)
    for (std::size_t c = 0; c < m; ++c) out[r * m + c] = ov[r * on + oi[c]] - tv[r * tn + ti[c]];
  return Handle<SubElementField>::adopt(std::move(jump));
}

std::vector<ResidualContribution> InterfaceTransfer::internal_force_contribution() const {
  std::vector<ResidualContribution> out;
  // Two row layouts are enough, without coupling ones: the facing side's values have already
  // entered through the jump.
  out.push_back(ResidualContribution{diagonal_layout(side_a_, support_a_)});
  out.push_back(ResidualContribution{diagonal_layout(side_b_, support_b_)});
  return out;
}

Status InterfaceTransfer::internal_force_element(std::span<const CellGeom> cells, const SubElementField& state,
                                                 std::span<const std::uint32_t> state_indices,
                                                 const SubElementField* material,
                                                 std::span<const std::uint32_t> material_indices,
                                                 std::span<double> out) const {
  // No sign is applied here, because the jump already carries it: the same call serves both sides.
  // The material must be present, as it is dereferenced directly.
  add_product_loads(cells[0], components_.size(), state, state_indices, *material, material_indices, out);
  return {};
}

std::string InterfaceTransfer::render(const DumpOptions&) const {
  // Side A's count stands for the number of pairs, since creation and loading both refuse sides
  // with different cell counts.
  const std::size_t cells = side_a_.read()->cell_count();
  return fmt::format("SubModel<InterfaceTransfer>\n  primal var(s): {}\n  dual var(s):   {}\n  interface: {} facing "
                     "cell pair(s)",
                     fmt::join(primal_vars(), ", "), fmt::join(dual_vars(), ", "), cells);
}

}  // namespace ror
