/*
 * Supplies the defaults that a physics falls back on, and the archive form of a sub-model. Kernels
 * a physics does not define answer with an error, and matrix_element sends each matrix kind to the
 * matching Domain or Behavior kernel. Assembly asks contributions first: it hands back a layout
 * where one exists, and otherwise has the stiffness built cell by cell from the material. to_bytes
 * writes the kind index and then the record, and from_bytes uses that index to find the decoder.
 * Both look the kind up in one shared codec table, so a kind must be registered before it is
 * written or read.
 */
#include "models/sub_model.hpp"

#include <algorithm>
#include <atomic>

#include "codec/codec.hpp"
#include "core/debug.hpp"
#include "containers/element_field.hpp"
#include "containers/node_field.hpp"
#include "core/format.hpp"
#include "models/kernel/assemble_block.hpp"
#include "models/kernel/finite_data.hpp"
#include "models/kernel/pointwise.hpp"

namespace ror {

namespace {


// One slot per kind, filled by the kinds' static registrations before the
// module runs and read-only afterwards.
struct CodecSlot {
  // Null means that the kind has not registered. to_bytes and from_bytes test for it before they
  // call through the pointer.
  std::atomic<decltype(SubModelRecordCodec::write)> write{nullptr};
  std::atomic<decltype(SubModelRecordCodec::read)> read{nullptr};
};
// A function-local static is built on the first call, so a registration run from another file's
// static initialiser finds the table ready, whatever order the files are initialised in.
std::array<CodecSlot, kSubModelKindCount>& codecs() {
  static std::array<CodecSlot, kSubModelKindCount> table{};
  return table;
}

Error undefined(std::string_view what) { return fail("{} is undefined for this physics", what); }

// Removes trailing Unicode white space (trim() also strips the start, so
// keep everything before the trimmed view's end).
std::string_view trim_end(std::string_view s) {
  const std::string_view t = trim(s);
  // Leaves before the pointer subtraction below, which needs a view that points into s. Text that
  // is all white space becomes empty.
  if (t.empty()) return {};
  // For "  ab " the trimmed view starts at offset 2 and has size 2, so the first 4 characters are
  // kept: "  ab", with its indentation.
  return s.substr(0, static_cast<std::size_t>(t.data() - s.data()) + t.size());
}

}  // namespace

// The kind indexes the table without a bounds check, so it must be below kSubModelKindCount.
// Registering a kind again replaces its codec. The constant true gives a static variable something
// to be initialised with, which is how the call can run before main code does.
bool register_sub_model_kind(SubModelKindIndex kind, SubModelRecordCodec codec) {
  CodecSlot& slot = codecs()[static_cast<std::size_t>(kind)];
  slot.write.store(codec.write, std::memory_order_release);
  slot.read.store(codec.read, std::memory_order_release);
  return true;
}

// The acquire loads pair with the release stores of the registration. For an unregistered kind
// both members come back null and no error is raised here, so the caller has to check.
SubModelRecordCodec sub_model_record_codec(SubModelKindIndex kind) {
  const CodecSlot& slot = codecs()[static_cast<std::size_t>(kind)];
  return {slot.write.load(std::memory_order_acquire), slot.read.load(std::memory_order_acquire)};
}

// ---- Domain and Behavior defaults ------------------------------------------------

Status Domain::element_matrix(std::span<const CellGeom>, const SubElementField*, const ElementLayout&,
                              std::span<double>) const {
  // This default and the ones after it fail instead of leaving the output untouched, since a
  // buffer of zeros would pass for a real matrix.
  return fail("no stiffness kernel — element_matrix is undefined for this physics");
}

Status Domain::element_mass(std::span<const CellGeom>, const SubElementField*, const ElementLayout&,
                            std::span<double>) const {
  return fail("no mass kernel — element_mass is undefined for this physics");
}

Status Domain::element_geometric(std::span<const CellGeom>, const SubElementField*, const ElementLayout&,
                                 const SubElementField&, std::span<double>) const {
  return fail("no geometric-stiffness kernel — element_geometric is undefined for this physics");
}

Status Domain::coupling_element(MatrixKind, std::span<const CellGeom>, std::span<const CellGeom>,
                                const SubElementField*, const ElementLayout&, std::span<double>) const {
  return fail("no coupling kernel — coupling_element is undefined for this physics");
}

Status Behavior::element_tangent(std::span<const CellGeom>, const SubElementField*, const ElementLayout&,
                                 const KernelInputView::Behavior&, std::span<double>) const {
  return fail("no tangent kernel — element_tangent is undefined for this physics");
}

Status Behavior::tangent_point(const CellGeom&, std::size_t, const ZoneLayout&, std::span<const double>,
                               std::span<const double>, std::span<const double>, std::span<double>,
                               std::optional<double>) const {
  return fail("no tangent kernel — tangent_point is undefined for this physics");
}

Status Behavior::integrate_points(const ZoneLayout&, const PointRows&, std::optional<double>) const {
  return fail("no kernel for runs of points — integrate_points is undefined for this physics");
}

Result<SubElementField> Behavior::integrate_from_rest(const Handle<SubElementField>& deformation,
                                                      const Handle<SubElementField>& material,
                                                      std::optional<double> dt) const {
  // The lambda limits how long the material stays locked: its read guard ends on return, before
  // integrate_behavior receives the same handle and may lock it itself.
  Result<SubElementField> initial = [&] {
    auto mg = material.read();
    return initial_state(*mg);
  }();
  if (!initial.ok()) return initial.error();
  // The fresh state is moved into a handle of its own, so the rest state is not shared with the
  // caller.
  return integrate_behavior(deformation, Handle<SubElementField>::adopt(std::move(initial).value()), material, dt);
}

// ---- SubModelKind defaults -----------------------------------------------------------

Status SubModelKind::matrix_element(MatrixKind kind, std::span<const CellGeom> cells, const SubElementField* material,
                                    const ElementLayout& layout, const KernelInputView& inputs,
                                    std::span<double> out) const {
  const Domain* d = as_domain();
  // Tested before the switch, so a sub-model without a Domain is refused for the tangent as well,
  // although that case calls the Behavior and not the Domain.
  if (!d) return fail("{}: no element kernel — this sub-model declares no Domain", label());
  auto wrong_inputs = [&] { return fail("{}: the {} matrix was given the wrong inputs", label(), matrix_kind_debug(kind)); };
  switch (kind) {
    case MatrixKind::Stiffness: return d->element_matrix(cells, material, layout, out);
    case MatrixKind::Mass: return d->element_mass(cells, material, layout, out);
    case MatrixKind::Geometric: {
      const SubElementField* stress = inputs.stress();
      // The geometric matrix is the one kind that needs a stress field, and inputs made for
      // another kind yield null here.
      if (!stress) return wrong_inputs();
      return d->element_geometric(cells, material, layout, *stress, out);
    }
    case MatrixKind::Tangent: {
      const KernelInputView::Behavior* b = inputs.behavior();
      // The inputs are checked before the law, so a call that lacks both is reported as wrong
      // inputs.
      if (!b) return wrong_inputs();
      const Behavior* law = as_behavior();
      if (!law) return fail("{}: no consistent tangent — this sub-model integrates no law", label());
      return law->element_tangent(cells, material, layout, *b, out);
    }
  }
  // Reached only when kind holds a value outside the four cases, since each of them returns.
  return wrong_inputs();
}

std::optional<MatrixLayout> SubModelKind::matrix_layout(MatrixKind kind) const {
  switch (kind) {
    case MatrixKind::Stiffness: return stiffness_layout();
    case MatrixKind::Mass: return mass_layout();
    case MatrixKind::Geometric: return geometric_layout();
    case MatrixKind::Tangent: return tangent_layout();
  }
  return std::nullopt;
}

// Three outcomes: a kind with a layout gives one contribution; a kind other than stiffness without
// a layout gives an empty list, which is not an error; a stiffness without a layout is built as
// blocks and needs the material.
Result<std::vector<Contribution>> SubModelKind::contributions(
    MatrixKind kind, const std::optional<Handle<SubElementField>>& material) const {
  std::vector<Contribution> out;
  if (auto layout = matrix_layout(kind)) {
    out.push_back(Contribution{std::move(*layout)});
    return out;
  }
  if (kind != MatrixKind::Stiffness) return out;
  if (!material) return fail("{}: a stiffness assembled cell by cell needs material data", label());
  // Under the default matrix_layout this runs just when stiffness_layout is empty, and the default
  // build_stiffness_blocks refuses that case. A sub-model that relies on this path must therefore
  // override build_stiffness_blocks.
  out.push_back(Contribution{ROR_TRY(build_stiffness_blocks(*material))});
  return out;
}

MaterialBound Domain::material_bound(std::string_view) const { return {}; }

// Required names come first, then the optional ones. The matrix kind is ignored, so a Domain whose
// matrices read different components has to override this.
std::vector<std::string> Domain::material_reads(MatrixKind) const {
  std::vector<std::string> names = material_components();
  for (auto& n : optional_material_components()) names.push_back(std::move(n));
  return names;
}

Result<std::vector<SubMatrix>> SubModelKind::build_stiffness_blocks(const Handle<SubElementField>& material) const {
  std::optional<MatrixLayout> layout = stiffness_layout();
  const Domain* domain = as_domain();
  if (!layout || !domain)
    return fail(
        "{}: build_stiffness_blocks has no default without a stiffness_layout — override it (e.g. a constraint such "
        "as Dirichlet, or a multi-block physics)",
        label());
  // The zone is locked before the cells' sub-space (a zone before what it
  // refers to) and held for the whole loop.
  auto zone = material.read();
  std::vector<std::string> read_names = domain->material_components();
  for (auto& n : domain->optional_material_components()) read_names.push_back(std::move(n));
  // Checks the material before any element is computed, so bad data is reported against the zone
  // and not as a bad element matrix.
  ROR_TRY(check_material_data(*domain, *zone, read_names, label()));
  const ElementLayout element_layout = ROR_TRY(domain->element_layout(MatrixKind::Stiffness, &*zone, nullptr));
  // An empty view is enough, because the stiffness case of matrix_element does not look at its
  // inputs.
  const KernelInputView none;
  std::vector<SubMatrix> out;
  // The same support is given for rows and columns, which is why the element callback works from
  // cells.rows alone.
  out.push_back(ROR_TRY(assemble_block(
      layout->fespaces, layout->support, layout->support, layout->dual_vars, layout->primal_vars, layout->ordering,
      layout->symmetry,
      [&](const CellSides& cells, std::span<double> buf) -> Status {
        ROR_TRY(matrix_element(MatrixKind::Stiffness, cells.rows, &*zone, element_layout, none, buf));
        // The quotient is the number of entries per row: a 4-node cell with 2 dual variables has 8
        // rows, so a buffer of 64 gives 64 / 4 / 2 = 8. The max avoids dividing by zero when no
        // dual variable is listed.
        return check_finite_element(buf, buf.size() / cells.rows[0].nodes_per_cell() /
                                             std::max<std::size_t>(1, layout->dual_vars.size()),
                                    cells.rows[0].cell(), label(), &*zone, read_names);
      },
      label())));
  return out;
}

Status SubModelKind::internal_force_element(std::span<const CellGeom>, const SubElementField&,
                                            std::span<const std::uint32_t>, const SubElementField*,
                                            std::span<const std::uint32_t>, std::span<double>) const {
  // undefined() builds a whole Error, and just its text is used here so that the label can be put
  // in front.
  return fail("{}: no internal-force kernel — {}", label(), undefined("internal_force_element").payload());
}

// Interpolation works on a whole space, so the one sub-space is wrapped in a temporary space. Its
// values are then the first and sole entry of the resulting field, hence get(0).
Result<Handle<SubElementField>> SubModelKind::residual_input(const SubFiniteElementSpaceHandle& space,
                                                             const NodeField& solution) const {
  FiniteElementSpace one;
  one.subs.push_back(space);
  ElementField field = ROR_TRY(interp_to_gauss(solution, one));
  return field.get(0);
}

std::vector<ResidualContribution> SubModelKind::internal_force_contribution() const {
  std::vector<ResidualContribution> out;
  // The constraint test comes first and returns, so a constraint contributes a reaction even if it
  // also has a stiffness layout. A sub-model with neither gives an empty list.
  if (as_constraint()) {
    out.push_back(ResidualContribution{ResidualContribution::Reaction{}});
    return out;
  }
  if (auto layout = stiffness_layout()) out.push_back(ResidualContribution{std::move(*layout)});
  return out;
}

Status SubModelKind::external_force_element(std::span<const CellGeom>, const SubElementField*, const ElementLayout&,
                                            std::span<double>) const {
  return fail("{}: no external kernel — external_force_element is undefined for this physics", label());
}

// ---- SubModel ------------------------------------------------------------------------

std::optional<std::string> SubModel::dual_of(std::string_view v) const {
  const std::vector<std::string> primals = p_->primal_vars();
  const auto it = std::find(primals.begin(), primals.end(), v);
  if (it == primals.end()) return std::nullopt;
  const auto i = static_cast<std::size_t>(it - primals.begin());
  std::vector<std::string> duals = p_->dual_vars();
  // Primal and dual variables are paired by position, and the dual list may be shorter. With
  // primals {a, b} and duals {c}, a maps to c and b has no dual.
  if (i >= duals.size()) return std::nullopt;
  return std::move(duals[i]);
}

// Returns the constraint together with its dual names, and fails when either is absent, so a
// successful result has a non-null pointer and at least one name. The pointer refers to the
// sub-model's own payload and is not a copy.
Result<std::pair<const Constraint*, std::vector<std::string>>> SubModel::constraint_components() const {
  const Constraint* c = p_->as_constraint();
  if (!c) return fail("constraint_rhs: sub-model {} is not a constraint (it has no multipliers)", p_->label());
  std::vector<std::string> duals = p_->dual_vars();
  if (duals.empty()) return fail("constraint_rhs: the constraint owns no dual (imposed-value) variable");
  return std::pair<const Constraint*, std::vector<std::string>>(c, std::move(duals));
}

std::string SubModel::debug(bool pretty) const {
  dbg::Struct s("SubModel", pretty);
  s.field("kind", dbg::quoted(p_->label()));
  const std::vector<Physics> tags = p_->physics();
  s.field("physics", physics_list_debug(tags));
  return s.finish();
}

std::string SubModel::dump(const DumpOptions& o) const {
  const std::string text = p_->render(o);
  const std::vector<Physics> tags = p_->physics();
  // render may end in line breaks. Cutting them keeps the physics line directly below the text,
  // and leading indentation survives.
  return fmt::format("{}\n  physics: {}", trim_end(text), physics_list_debug(tags));
}

Result<std::vector<std::uint8_t>> SubModel::to_bytes() const {
  const SubModelKindIndex kind = p_->kind();
  const SubModelRecordCodec codec = sub_model_record_codec(kind);
  if (!codec.write)
    return Error::serialization(fmt::format("SubModel: kind {} ({}) has no archive writer in this build — internal error",
                                            static_cast<std::uint32_t>(kind), sub_model_kind_name(kind)));
  archive::Writer w;
  // The index goes in ahead of the record because from_bytes must know the kind before it can
  // choose a decoder. Changing this order, or the numbering of the kinds, makes existing archives
  // unreadable.
  w.variant(static_cast<std::uint32_t>(kind));
  Status s = codec.write(*p_, w);
  if (!s.ok()) {
    // A serialization error passes through unchanged, while any other kind goes through
    // custom_fault. from_bytes treats decoder errors the same way.
    if (s.error().kind() == ErrorKind::Serialization) return std::move(s).error();
    return archive::custom_fault(s.error());
  }
  return w.take();
}

Result<SubModel> SubModel::from_bytes(std::span<const std::uint8_t> bytes) {
  archive::Reader r(bytes);
  // The kind count goes in as the limit because the index then selects a table slot without a
  // further check.
  const std::uint32_t index = ROR_TRY(r.variant(static_cast<std::uint32_t>(kSubModelKindCount)));
  const auto kind = static_cast<SubModelKindIndex>(index);
  const auto decode = sub_model_record_codec(kind).read;
  if (!decode)
    return Error::serialization(fmt::format(
        "SubModel: kind {} ({}) has no archive reader in this build — the file was written by a build that knows it",
        index, sub_model_kind_name(kind)));
  // The decoder gets the bytes after the index, so a record is read from its own first byte.
  Result<std::unique_ptr<SubModelKind>> payload = decode(bytes.subspan(r.position()));
  if (!payload.ok()) {
    if (payload.error().kind() == ErrorKind::Serialization) return std::move(payload).error();
    return archive::custom_fault(payload.error());
  }
  // The null test must come first, as the kind is read through the pointer. A payload of another
  // kind would later be archived under an index that differs from the one it was read with.
  if (!*payload || (*payload)->kind() != kind)
    return Error::serialization(
        fmt::format("SubModel: the reader of kind {} returned another kind — internal error", index));
  return SubModel(std::move(payload).value());
}

}  // namespace ror

namespace ror {

// The default succeeds with a null pointer, so a caller must test the pointer as well as the
// result.
Result<std::unique_ptr<SubModelKind>> SubModelKind::within(const Together&) const {
  return std::unique_ptr<SubModelKind>();
}

// Collects the distinct joint surfaces in order of first appearance: sub-models with surfaces A,
// B, A give the list A, B. Sub-models without one are skipped, and an empty span gives an empty
// list.
Together together_of(std::span<const SubModelHandle> subs) {
  Together t;
  for (const SubModelHandle& h : subs) {
    // The read guard is a temporary that ends with this statement, so one sub-model at a time is
    // locked here, and s is held by value afterwards.
    std::optional<SubFiniteElementSpaceHandle> s = h.read()->payload().joint_surface();
    if (!s) continue;
    bool listed = false;
    for (const auto& known : t.surfaces) listed = listed || same(known, *s);
    if (!listed) t.surfaces.push_back(std::move(*s));
  }
  return t;
}

}  // namespace ror
