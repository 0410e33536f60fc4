/*
 * Tabulates the shape functions of one element type at the points of a quadrature rule, and
 * combines those tables with node positions to give per-cell geometry. A sub-space comes either
 * from `create`, which computes the tables, or from `restore`, which takes them ready made and
 * checks their sizes; both seal the sub-mesh last. The table accessors then return views into the
 * stored vectors, while the Jacobian, its measure and the physical gradients share `gather` for
 * their inputs and geometry.cpp for the arithmetic. Sub-mesh and registry locks are taken one
 * after the other, not nested.
 */
#include "containers/finite_element_space/sub_space.hpp"

#include "atoms/element_kind.hpp"
#include "containers/finite_element_space/geometry.hpp"
#include "core/debug.hpp"
#include "core/format.hpp"

namespace ror {
namespace {

Error gauss_index_error(std::size_t g, std::size_t n_g) {
  return fail("SubFiniteElementSpace: gauss index {} ≥ n_g {}", g, n_g);
}

// Row g of a table of `width` values per point. Tables built here always
// have their full length; a sub-space restored from outside data without
// re-tabulation might not, and must then fail rather than read past the end.
Result<std::span<const double>> table_row(const std::vector<double>& table, const char* table_name,
                                          std::size_t g, std::size_t width) {
  // The test is on the end of row g: with 6 values per point, row 2 covers entries 12 to 17, so
  // the table must hold at least 18.
  if ((g + 1) * width > table.size())
    return fail("SubFiniteElementSpace: table {} holds {} value(s), too few for gauss point {} (internal error)",
                table_name, table.size(), g);
  return std::span<const double>(table).subspan(g * width, width);
}

// Whether the interpolation is defined on the element type: the Lagrange
// families need the type's own degree, HERMITE3 a SEG2 cell, MODEL_EMBEDDED
// any type with a degree (POI1 has none).
bool compatible(Interpolation interpolation, ElementType type) {
  // An empty optional equals no interpolation, so a type without a degree fails the Lagrange
  // comparison below without a test of its own.
  const auto degree = kind(type).degree();
  switch (interpolation) {
    case Interpolation::LAGRANGE1:
    case Interpolation::LAGRANGE2:
      return degree == interpolation;
    case Interpolation::HERMITE3:
      return type == ElementType::SEG2;
    case Interpolation::MODEL_EMBEDDED:
      return degree.has_value();
  }
  // Reached by a value that no case names; it counts as incompatible and is refused by the
  // callers.
  return false;
}

// "interpolation {} not compatible with element type {}", and where the
// type has a Lagrange family of its own, the interpolation to name
// instead (a quadratic mesh given the default LAGRANGE1, most often).
std::string incompatible(Interpolation interpolation, ElementType type) {
  std::string text = fmt::format("interpolation {} not compatible with element type {}", name(interpolation), name(type));
  if (const auto own = kind(type).degree())
    text += fmt::format(" — {} cells take {} (FiniteElementSpace(mesh, \"{}\"))", name(type), name(*own), name(*own));
  return text;
}

}  // namespace

// Holds the conditions that the tabulation in `create` relies on: a type with a degree, a matching
// interpolation, and rd ≤ space_dim ≤ 3. POI1 goes first so that it gets its own message rather
// than the general one about interpolations.
Status SubFiniteElementSpace::check_definable(ElementType type, Interpolation interpolation, std::size_t space_dim) {
  if (type == ElementType::POI1)
    return Error::message("SubFiniteElementSpace: POI1 submesh is not supported (no reference frame)");
  if (!compatible(interpolation, type))
    return fail("SubFiniteElementSpace: {}", incompatible(interpolation, type));
  const std::size_t rd = kind(type).topological_dim();
  // With fewer space than reference dimensions, JᵀJ has rank below rd and is singular, so no
  // physical gradient exists. A TRI3 (rd = 2) passes in 2-D and 3-D and is refused in 1-D.
  if (space_dim < rd)
    return fail("SubFiniteElementSpace: space dim {} < reference dim {} of {} (cannot define a Jacobian)", space_dim,
                rd, name(type));
  // A registry may have up to 255 dimensions, but the cell geometry works
  // in 3 × 3 buffers: refuse here rather than fail on every later use.
  if (space_dim > kMaxGeometryDim)
    return fail(
        "SubFiniteElementSpace: space dim {} > {} is not supported (the cell geometry works in at most {} "
        "dimensions)",
        space_dim, kMaxGeometryDim, kMaxGeometryDim);
  return ok();
}

// Works on a local object, so an early return drops the partial tables and leaves the sub-mesh
// unsealed. The geometric basis is tabulated whatever the interpolation, because the Jacobian is
// always built from it.
Result<SubFiniteElementSpace> SubFiniteElementSpace::create(SubMeshHandle submesh, Interpolation interpolation,
                                                            QuadratureRule quadrature) {
  ElementType type;
  std::optional<CoordsHandle> coords;
  {
    // The block ends the sub-mesh's lock before the registry's is taken; the handle is carried out
    // in `coords` for that purpose.
    auto m = submesh.read();
    type = m->element_type();
    coords = m->coords();
  }
  std::size_t space_dim;
  bool axisymmetric;
  {
    // Both facts are read under one lock, so they describe the same state of the registry.
    auto c = coords->read();
    space_dim = c->dim();
    axisymmetric = c->is_axisymmetric();
  }
  ROR_TRY(check_definable(type, interpolation, space_dim));
  const ElementKind& k = kind(type);
  const std::size_t rd = k.topological_dim(), npc = k.nodes_per_cell();

  QuadraturePoints rule = ROR_TRY(points(quadrature, type));
  const std::size_t n_g = rule.size();
  // The dereference relies on check_definable having refused the types without a degree.
  const Interpolation geometric = *k.degree();

  SubFiniteElementSpace s(std::move(submesh));
  // Both tables are flat, point by point. A TRI3 (npc = 3, rd = 2) with 3 points needs 9 values
  // and 18 derivatives; point 2 starts at entry 6 in the first and at entry 12 in the second.
  s.n_at_g_.resize(n_g * npc);
  s.dn_at_g_.resize(n_g * npc * rd);
  for (std::size_t g = 0; g < n_g; ++g) {
    std::span<const double> xi(rule.points.data() + g * rd, rd);
    ROR_TRY(shape_into(geometric, type, xi, std::span<double>(s.n_at_g_).subspan(g * npc, npc)));
    ROR_TRY(dshape_dxi_into(geometric, type, xi, std::span<double>(s.dn_at_g_).subspan(g * npc * rd, npc * rd)));
  }

  // The field basis, only where it differs from the geometric one.
  if (interpolation != geometric && interpolation != Interpolation::MODEL_EMBEDDED) {
    // Only HERMITE3 gets here, since a compatible Lagrange interpolation equals the type's own
    // degree. The `ror::` is needed: inside the class, the member shape_count hides the free
    // function.
    const std::size_t m = ror::shape_count(interpolation, type);
    const bool second = interpolation == Interpolation::HERMITE3;
    s.field_n_at_g_.resize(n_g * m);
    s.field_dn_at_g_.resize(n_g * m * rd);
    // One second derivative per function is enough because HERMITE3 is accepted on SEG2 alone,
    // where rd = 1.
    if (second) s.field_d2n_at_g_.resize(n_g * m);
    for (std::size_t g = 0; g < n_g; ++g) {
      std::span<const double> xi(rule.points.data() + g * rd, rd);
      ROR_TRY(shape_into(interpolation, type, xi, std::span<double>(s.field_n_at_g_).subspan(g * m, m)));
      ROR_TRY(dshape_dxi_into(interpolation, type, xi,
                              std::span<double>(s.field_dn_at_g_).subspan(g * m * rd, m * rd)));
      if (second)
        ROR_TRY(d2shape_dxi2_into(interpolation, type, xi, std::span<double>(s.field_d2n_at_g_).subspan(g * m, m)));
    }
  }

  // Only now, with nothing left that can fail, is the sub-mesh sealed.
  s.submesh_ = seal(s.submesh_);
  s.interpolation_ = interpolation;
  s.quadrature_ = quadrature;
  s.space_dim_ = space_dim;
  s.axisymmetric_ = axisymmetric;
  // The points can be moved out only after both loops, whose `xi` spans look into this buffer.
  s.gauss_xi_ = std::move(rule.points);
  s.gauss_w_ = std::move(rule.weights);
  return s;
}

// Compares every table's size with what `create` would have produced and keeps the values as
// supplied. Each refusal is reported as a serialization error, and all of them come before the
// seal, so a refused restore does not seal the sub-mesh.
Result<SubFiniteElementSpace> SubFiniteElementSpace::restore(SubMeshHandle submesh, Interpolation interpolation,
                                                             QuadratureRule quadrature, std::size_t space_dim,
                                                             bool axisymmetric, SubSpaceTables tables) {
  auto refuse = [](std::string text) { return Error::serialization("SubFiniteElementSpace: " + std::move(text)); };
  ElementType type;
  std::optional<CoordsHandle> coords;
  {
    auto m = submesh.read();
    type = m->element_type();
    coords = m->coords();
  }
  if (type == ElementType::POI1) return refuse("POI1 submesh is not supported (no reference frame)");
  if (!compatible(interpolation, type))
    return refuse(incompatible(interpolation, type));
  {
    auto c = coords->read();
    // The stored dimension later sizes the buffers of the geometry calls, so it has to agree with
    // the registry that supplies the positions.
    if (space_dim != c->dim())
      return refuse(fmt::format("space dim {} differs from the registry's dimension {}", space_dim, c->dim()));
    if (axisymmetric != c->is_axisymmetric())
      return refuse(fmt::format("axisymmetric flag {} differs from the registry's frame ({})", axisymmetric,
                                frame_display(c->frame())));
  }
  const ElementKind& k = kind(type);
  const std::size_t rd = k.topological_dim(), npc = k.nodes_per_cell();
  if (space_dim < rd || space_dim > kMaxGeometryDim)
    return refuse(fmt::format("space dim {} outside {} .. {} for {}", space_dim, rd, kMaxGeometryDim, name(type)));
  // The rule is rebuilt only for its number of points; the coordinates and weights kept are those
  // of `tables`. The error is unwrapped by hand, not with ROR_TRY, so that it too goes through
  // `refuse`.
  Result<QuadraturePoints> rule = points(quadrature, type);
  if (!rule.ok()) return refuse(rule.error().display());
  const std::size_t n_g = rule->size();

  // The field basis exists only where it differs from the geometric one
  // (as in create).
  const Interpolation geometric = *k.degree();
  const bool own_basis = interpolation != geometric && interpolation != Interpolation::MODEL_EMBEDDED;
  // With m = 0 the expected field sizes below become 0, so field tables supplied for an
  // interpolation without a basis of its own are refused as well.
  const std::size_t m = own_basis ? ror::shape_count(interpolation, type) : 0;
  const bool second = own_basis && interpolation == Interpolation::HERMITE3;
  const struct {
    const char* name;
    std::size_t have, want;
  } sizes[] = {
      {"gauss_xi", tables.gauss_xi.size(), n_g * rd},
      {"gauss_w", tables.gauss_w.size(), n_g},
      {"n_at_g", tables.n_at_g.size(), n_g * npc},
      {"dn_at_g", tables.dn_at_g.size(), n_g * npc * rd},
      {"field_n_at_g", tables.field_n_at_g.size(), n_g * m},
      {"field_dn_at_g", tables.field_dn_at_g.size(), n_g * m * rd},
      {"field_d2n_at_g", tables.field_d2n_at_g.size(), second ? n_g * m : 0},
  };
  // The first mismatch in list order is the one reported. For HERMITE3 on a SEG2 with 2 points and
  // m = 4, each of the three field tables must hold 8 values.
  for (const auto& t : sizes)
    if (t.have != t.want)
      return refuse(fmt::format("table {} holds {} value(s), expected {} for {} {} {}", t.name, t.have, t.want,
                                name(type), name(interpolation), name(quadrature)));

  SubFiniteElementSpace s(seal(submesh));
  s.interpolation_ = interpolation;
  s.quadrature_ = quadrature;
  s.space_dim_ = space_dim;
  s.axisymmetric_ = axisymmetric;
  s.gauss_xi_ = std::move(tables.gauss_xi);
  s.gauss_w_ = std::move(tables.gauss_w);
  s.n_at_g_ = std::move(tables.n_at_g);
  s.dn_at_g_ = std::move(tables.dn_at_g);
  s.field_n_at_g_ = std::move(tables.field_n_at_g);
  s.field_dn_at_g_ = std::move(tables.field_dn_at_g);
  s.field_d2n_at_g_ = std::move(tables.field_d2n_at_g);
  return s;
}

// Asked of the sub-mesh on each call, under its read lock, rather than stored here; nodes_per_cell
// and ref_dim come through this call too.
ElementType SubFiniteElementSpace::element_type() const { return submesh_.read()->element_type(); }

std::size_t SubFiniteElementSpace::nodes_per_cell() const { return kind(element_type()).nodes_per_cell(); }

std::size_t SubFiniteElementSpace::ref_dim() const { return kind(element_type()).topological_dim(); }

std::size_t SubFiniteElementSpace::cell_count() const { return submesh_.read()->cell_count(); }

// Counts the functions of the field basis, not of the geometry. HERMITE3 has a value and a slope
// function at each of the two SEG2 nodes, hence 4; MODEL_EMBEDDED has no tabulated field basis,
// hence 0; a Lagrange basis has one per node.
std::size_t SubFiniteElementSpace::shape_count() const {
  switch (interpolation_) {
    case Interpolation::HERMITE3:
      return 4;
    case Interpolation::MODEL_EMBEDDED:
      return 0;
    default:
      return nodes_per_cell();
  }
}

// The index is checked against the rule first and the row against the table's real length second.
// The span returned views this object's vector and is valid only as long as that vector is.
Result<std::span<const double>> SubFiniteElementSpace::gauss_xi(std::size_t g) const {
  if (g >= gauss_count()) return gauss_index_error(g, gauss_count());
  return table_row(gauss_xi_, "gauss_xi", g, ref_dim());
}

Result<double> SubFiniteElementSpace::gauss_weight(std::size_t g) const {
  if (g >= gauss_count()) return gauss_index_error(g, gauss_count());
  return gauss_w_[g];
}

Result<std::span<const double>> SubFiniteElementSpace::n_at_g(std::size_t g) const {
  if (g >= gauss_count()) return gauss_index_error(g, gauss_count());
  return table_row(n_at_g_, "n_at_g", g, nodes_per_cell());
}

Result<std::span<const double>> SubFiniteElementSpace::dn_at_g(std::size_t g) const {
  if (g >= gauss_count()) return gauss_index_error(g, gauss_count());
  // Within the row the derivatives go node by node: ∂N_a/∂ξ_j is at a·rd + j, the layout
  // build_jacobian expects.
  return table_row(dn_at_g_, "dn_at_g", g, nodes_per_cell() * ref_dim());
}

// Collects what the three geometry methods need: the cell's node positions in `x` (npc ×
// space_dim, node by node), `npc`, `rd`, and as result the derivative row of point g. On failure
// the output arguments may be unset or partly filled, so callers read them only after ROR_TRY has
// passed.
Result<std::span<const double>> SubFiniteElementSpace::gather(std::size_t cell, std::size_t g, std::vector<double>& x,
                                                              std::size_t& npc, std::size_t& rd) const {
  if (g >= gauss_count()) return gauss_index_error(g, gauss_count());
  std::vector<NodeId> ids;
  std::optional<CoordsHandle> coords;
  {
    auto m = submesh_.read();
    const std::size_t count = m->cell_count();
    if (cell >= count) return fail("SubFiniteElementSpace: cell index {} ≥ cell_count {}", cell, count);
    auto c = m->cell(cell);
    // The ids are copied because they are used further down, after this lock has been released.
    ids.assign(c.begin(), c.end());
    coords = m->coords();
    const ElementKind& k = kind(m->element_type());
    npc = k.nodes_per_cell();
    rd = k.topological_dim();
  }
  // The sub-mesh's lock is released before the registry's is taken.
  {
    auto c = coords->read();
    x.clear();
    x.reserve(ids.size() * space_dim_);
    for (NodeId id : ids) {
      auto p = c->position(id);
      if (!p.ok()) return node_not_found(id);
      // Equal by construction (the dimension is copied from this registry);
      // checked so that a disagreement can never read past a buffer.
      if (p->size() != space_dim_)
        return fail("SubFiniteElementSpace: space dim {} differs from the registry's {} (internal error)",
                    space_dim_, p->size());
      x.insert(x.end(), p->begin(), p->end());
    }
  }
  // This is the geometric table, not the field one, so a HERMITE3 cell is still mapped by the
  // linear SEG2 functions.
  return table_row(dn_at_g_, "dn_at_g", g, npc * rd);
}

Result<std::vector<double>> SubFiniteElementSpace::jacobian(std::size_t cell, std::size_t g) const {
  std::vector<double> x;
  std::size_t npc, rd;
  auto dn = ROR_TRY(gather(cell, g, x, npc, rd));
  GeometryMatrix j;
  build_jacobian(x, dn, space_dim_, rd, npc, j);
  // build_jacobian sets only the first space_dim × rd of the nine entries and the rest are
  // uninitialised, so the copy stops there. A TRI3 in 3-D returns 6 values, row by row.
  return std::vector<double>(j.begin(), j.begin() + space_dim_ * rd);
}

Result<double> SubFiniteElementSpace::det_jacobian(std::size_t cell, std::size_t g) const {
  std::vector<double> x;
  std::size_t npc, rd;
  auto dn = ROR_TRY(gather(cell, g, x, npc, rd));
  GeometryMatrix j;
  build_jacobian(x, dn, space_dim_, rd, npc, j);
  // The measure is the root of det(JᵀJ), so it carries no sign, and a mirrored cell gives the same
  // value. A line in 2-D with J = (3, 4) has G = 25 and measures 5.
  return jacobian_measure(j, space_dim_, rd);
}

Result<std::vector<double>> SubFiniteElementSpace::dn_dx(std::size_t cell, std::size_t g) const {
  std::vector<double> x;
  std::size_t npc, rd;
  auto dn = ROR_TRY(gather(cell, g, x, npc, rd));
  GeometryMatrix j;
  build_jacobian(x, dn, space_dim_, rd, npc, j);
  std::vector<double> out(npc * space_dim_, 0.0);
  // Unlike det_jacobian, which gives 0 for a collapsed cell, this fails when G is singular, and
  // the zero-filled `out` is then discarded.
  ROR_TRY(build_dn_dx(j, dn, space_dim_, rd, npc, out));
  return out;
}

std::string SubFiniteElementSpace::display() const {
  return fmt::format("SubFiniteElementSpace<{}, {}, {}>: {} Gauss point(s)", name(element_type()),
                     name(interpolation_), name(quadrature_), gauss_count());
}

std::string SubFiniteElementSpace::debug(bool pretty) const {
  dbg::Struct s("SubFiniteElementSpace", pretty);
  s.field("submesh", submesh_.display());
  s.field("interpolation", debug_name(interpolation_));
  s.field("quadrature", debug_name(quadrature_));
  s.field("space_dim", std::to_string(space_dim_));
  s.field("n_g", std::to_string(gauss_count()));
  return s.finish();
}

// One row per Gauss point with rd + 2 columns: for rd = 2 they are g, ξ0, ξ1 and weight.
std::string SubFiniteElementSpace::dump(const DumpOptions& o) const {
  const std::size_t rd = ref_dim();
  std::vector<std::string> headers;
  headers.reserve(rd + 2);
  headers.emplace_back("g");
  for (std::size_t j = 0; j < rd; ++j) headers.push_back(fmt::format("ξ{}", j));
  headers.emplace_back("weight");
  std::vector<std::vector<std::string>> rows(gauss_count());
  for (std::size_t g = 0; g < gauss_count(); ++g) {
    auto& row = rows[g];
    row.reserve(rd + 2);
    row.push_back(std::to_string(g));
    for (std::size_t j = 0; j < rd; ++j) row.push_back(dump_number(gauss_xi_[g * rd + j], o));
    row.push_back(dump_number(gauss_w_[g], o));
  }
  return fmt::format("{}\n  submesh: {}, space_dim: {}\n{}", display(), submesh_.display(), space_dim_,
                     table(headers, rows, o));
}

}  // namespace ror
