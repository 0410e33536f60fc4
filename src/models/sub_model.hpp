// Sub-models: one piece of physics or one constraint on one zone (a heat
// conduction body on one finite-element sub-space, imposed values on a set
// of nodes, ...). A `SubModel` holds exactly one payload of one of the
// seventeen kinds below, behind the abstract interface `SubModelKind`;
// every interface operation reaches the payload unchanged.
//
// The kinds have a fixed order: the position is the kind's index, its tag
// in the archive, and it never changes. A kind lives in its own folder
// under models/kinds/, describes its archive record once and registers the
// record's writer and reader with one line (models/kinds/register.hpp);
// nothing else names the kinds.
//
// Sub-models are shared through `Handle<SubModel>` and never change once
// built: every operation here reads them under the handle's read lock.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "containers/finite_element_space/sub_space.hpp"
#include "containers/matrix/sub_matrix.hpp"
#include "containers/mesh/submesh.hpp"
#include "core/dump.hpp"
#include "core/error.hpp"
#include "core/handle.hpp"
#include "atoms/named_options.hpp"

namespace ror {

class CellGeom;
class ElementField;
struct MaterialBound;  // models/kernel/finite_data.hpp
class Mesh;
class NodeField;
class SubElementField;
class SubNodeField;
class SubModel;

namespace archive {
class Writer;
class Reader;
}  // namespace archive

// ---- the kinds ---------------------------------------------------------------

enum class SubModelKindIndex : std::uint8_t {
  HeatConduction = 0,
  BoundaryTransfer = 1,
  Dirichlet = 2,
  Mpc = 3,
  Embedded = 4,
  Contact = 5,
  Truss = 6,
  Elasticity = 7,
  Plasticity = 8,
  Damage = 9,
  Timoshenko = 10,
  Fick = 11,
  InterfaceTransfer = 12,
  Radiation = 13,
  Bernoulli = 14,
  Shell = 15,
  Flux = 16,
};
// The kind's name, also its label; never parsed.
inline constexpr std::string_view kSubModelKindNameList[] = {
    "HeatConduction", "BoundaryTransfer", "Dirichlet",         "Mpc",       "Embedded",  "Contact",
    "Truss",          "Elasticity",       "Plasticity",        "Damage",    "Timoshenko", "Fick",
    "InterfaceTransfer", "Radiation",     "Bernoulli",         "Shell",     "Flux"};
inline constexpr EnumNames<SubModelKindIndex> kSubModelKindNames{{"sub-model kind", kSubModelKindNameList}, {}};
inline constexpr std::size_t kSubModelKindCount = std::size(kSubModelKindNameList);
inline std::string_view sub_model_kind_name(SubModelKindIndex k) { return kSubModelKindNames.name(k); }

// ---- records passed through the interfaces --------------------------------------

// Sentinel position of an optional component the zone lacks.
inline constexpr std::uint32_t kAbsentComponent = 0xFFFFFFFFu;

// The square layout of a computed block: its sub-spaces, its row (dual)
// and column (primal) variables over one support sub-mesh.
struct MatrixLayout {
  Symmetry symmetry = Symmetry::full();
  std::vector<SubFiniteElementSpaceHandle> fespaces;
  std::vector<std::string> dual_vars;
  std::vector<std::string> primal_vars;
  SubMeshHandle support;
  DofOrdering ordering = DofOrdering::NodesThenVars;
};

// A computed block between two facing sub-spaces (an interface).
struct CouplingLayout {
  Symmetry symmetry = Symmetry::none();
  std::vector<SubFiniteElementSpaceHandle> row_fespaces;
  std::vector<SubFiniteElementSpaceHandle> col_fespaces;
  std::vector<std::string> dual_vars;
  std::vector<std::string> primal_vars;
  SubMeshHandle row_support;
  SubMeshHandle col_support;
  DofOrdering ordering = DofOrdering::NodesThenVars;
};

// What a sub-model adds to a matrix of one kind: a computed block, a
// computed coupling block, or ready literal blocks.
struct Contribution {
  std::variant<MatrixLayout, CouplingLayout, std::vector<SubMatrix>> value;
};

// What a sub-model adds to the internal forces: element vectors scattered
// over a layout's support and dual rows, node fields ready to be added, or
// the reaction of a constraint's relations.
struct ResidualContribution {
  struct Reaction {};
  std::variant<MatrixLayout, std::vector<Handle<SubNodeField>>, Reaction> value;
};

// Positions an element routine reads, resolved once per block.
struct ElementLayout {
  std::vector<std::uint32_t> material;
  std::vector<std::uint32_t> optional;  // kAbsentComponent where absent
  std::vector<std::uint32_t> state;
};

struct PointRows;  // models/kernel/point_rows.hpp

// Positions a behaviour's point routine reads, resolved once per call.
struct ZoneLayout {
  std::vector<std::uint32_t> deformation;
  std::vector<std::uint32_t> previous;
  std::vector<std::uint32_t> material;
  std::vector<std::uint32_t> optional;  // kAbsentComponent where absent
};

// The extra inputs of one element-matrix call, read-locked by the caller:
// none (stiffness, mass), a stress zone (geometric) or the behaviour
// inputs (tangent).
struct KernelInputView {
  struct Behavior {
    const SubElementField* deformation = nullptr;
    const SubElementField* previous = nullptr;  // may be null
    const ZoneLayout* layout = nullptr;
    std::optional<double> dt;
  };
  std::variant<std::monostate, const SubElementField*, Behavior> value;
  bool is_none() const { return value.index() == 0; }
  const SubElementField* stress() const {
    const auto* s = std::get_if<const SubElementField*>(&value);
    return s ? *s : nullptr;
  }
  const Behavior* behavior() const { return std::get_if<Behavior>(&value); }
};

// One term of a constraint relation: coefficient × u(node, variable); the
// reaction goes to the row `dual`.
struct ConstraintTerm {
  NodeId node = 0;
  std::string variable;
  std::string dual;
  double coefficient = 0.0;
};

// Σ terms (sense) g, g being component `rhs` of the load at `node`, the
// relation's multiplier node.
struct Relation {
  std::string rhs;
  std::vector<ConstraintTerm> terms;
  NodeId node = 0;
  RelationSense sense = RelationSense::Eq;
};

// How a law's consistent tangent is obtained.
enum class TangentSource : std::uint8_t { ClosedForm = 0, FiniteDifference = 1 };

// ---- the interfaces ------------------------------------------------------------

// A sub-model integrated over a sub-space. The element routines fill
// `out` (row-major, node-major rows over the duals and columns over the
// primals, all 0 on entry); they run on many workers at once and read only
// their arguments.
class Domain {
 public:
  virtual ~Domain() = default;
  virtual SubFiniteElementSpaceHandle material_fespace() const = 0;
  virtual std::vector<std::string> material_components() const = 0;
  virtual std::vector<std::string> optional_material_components() const { return {}; }
  // The material components the matrix of `kind` reads: those its
  // finite-value check covers (a value no kernel reads is not refused).
  // By default every component the sub-model states.
  virtual std::vector<std::string> material_reads(MatrixKind kind) const;
  // The values component `component` admits, checked wherever it is read
  // (check_material_data). By default every finite number.
  virtual MaterialBound material_bound(std::string_view component) const;
  virtual std::vector<std::string> element_state_reads(MatrixKind kind) const { return {}; }
  // The positions of the material and state components in their zones
  // (each read-locked by the caller).
  virtual Result<ElementLayout> element_layout(MatrixKind kind, const SubElementField* material,
                                               const SubElementField* state) const = 0;
  virtual Status element_matrix(std::span<const CellGeom> cells, const SubElementField* material,
                                const ElementLayout& layout, std::span<double> out) const;
  virtual Status element_mass(std::span<const CellGeom> cells, const SubElementField* material,
                              const ElementLayout& layout, std::span<double> out) const;
  virtual Status element_geometric(std::span<const CellGeom> cells, const SubElementField* material,
                                   const ElementLayout& layout, const SubElementField& stress,
                                   std::span<double> out) const;
  virtual Status coupling_element(MatrixKind kind, std::span<const CellGeom> row_cells,
                                  std::span<const CellGeom> col_cells, const SubElementField* material,
                                  const ElementLayout& layout, std::span<double> out) const;
};

// A domain with a constitutive law integrated at its Gauss points.
class Behavior : public Domain {
 public:
  // The sub-space of the behaviour's fields (the material sub-space).
  virtual SubFiniteElementSpaceHandle behavior_fespace() const { return material_fespace(); }
  virtual std::vector<std::string> behavior_output_components() const = 0;
  virtual std::vector<std::string> deformation_reads() const = 0;
  virtual std::vector<std::string> state_reads() const { return {}; }
  virtual Result<ZoneLayout> zone_layout(const SubElementField& deformation, const SubElementField& previous,
                                         const SubElementField& material) const = 0;
  virtual Status element_tangent(std::span<const CellGeom> cells, const SubElementField* material,
                                 const ElementLayout& layout, const KernelInputView::Behavior& inputs,
                                 std::span<double> out) const;
  // The zero state of a first step; a law may start internals from `material`.
  virtual Result<SubElementField> initial_state(const SubElementField& material) const = 0;
  virtual bool requires_dt() const { return false; }
  virtual TangentSource tangent_source() const { return TangentSource::ClosedForm; }
  virtual Status tangent_point(const CellGeom& cell, std::size_t g, const ZoneLayout& layout,
                               std::span<const double> deformation, std::span<const double> previous,
                               std::span<const double> material, std::span<double> d6x6,
                               std::optional<double> dt) const;
  virtual Status integrate_point(const CellGeom& cell, std::size_t g, const ZoneLayout& layout,
                                 std::span<const double> deformation, std::span<const double> previous,
                                 std::span<const double> material, std::span<double> out,
                                 std::optional<double> dt) const = 0;
  // A kind whose points need no cell geometry may integrate a whole run
  // of points in one call (integrate_points), writing every value of the
  // run's output rows, with the results and errors integrate_point gives
  // point by point. The default: no such kernel.
  virtual bool integrates_point_runs() const { return false; }
  virtual Status integrate_points(const ZoneLayout& layout, const PointRows& rows, std::optional<double> dt) const;
  // The new state zone on behavior_fespace().
  virtual Result<SubElementField> integrate_behavior(const Handle<SubElementField>& deformation,
                                                     const Handle<SubElementField>& previous,
                                                     const Handle<SubElementField>& material,
                                                     std::optional<double> dt) const = 0;
  // The first step, from initial_state(material); a kind whose rest state
  // is all zero may skip building that zone.
  virtual Result<SubElementField> integrate_from_rest(const Handle<SubElementField>& deformation,
                                                      const Handle<SubElementField>& material,
                                                      std::optional<double> dt) const;
};

// A constraint: multiplier nodes and linear relations.
class Constraint {
 public:
  virtual ~Constraint() = default;
  virtual const Mesh& multiplier_mesh() const = 0;
  virtual Result<std::vector<Relation>> relations() const = 0;
};

struct Together;  // below

// The interface of every kind. Defaults are the shared answers; a kind
// overrides what it has.
class SubModelKind {
 public:
  virtual ~SubModelKind() = default;

  virtual SubModelKindIndex kind() const = 0;

  virtual std::vector<std::string> primal_vars() const = 0;
  virtual std::vector<std::string> dual_vars() const = 0;
  virtual std::vector<Physics> physics() const = 0;
  virtual const Domain* as_domain() const { return nullptr; }
  virtual const Constraint* as_constraint() const { return nullptr; }
  virtual const Behavior* as_behavior() const { return nullptr; }

  // The element matrix of `kind` for one cell: Stiffness → element_matrix,
  // Mass → element_mass, Geometric → element_geometric with a stress zone,
  // Tangent → element_tangent with the behaviour inputs. Without a domain:
  // "{}: no element kernel — this sub-model declares no Domain".
  virtual Status matrix_element(MatrixKind kind, std::span<const CellGeom> cells, const SubElementField* material,
                                const ElementLayout& layout, const KernelInputView& inputs,
                                std::span<double> out) const;
  // The computed block of matrix_layout(kind) when there is one; else, for
  // the stiffness, the literal blocks of build_stiffness_blocks (which
  // need a material zone); else nothing.
  virtual Result<std::vector<Contribution>> contributions(MatrixKind kind,
                                                          const std::optional<Handle<SubElementField>>& material) const;
  virtual Result<std::vector<SubMatrix>> build_stiffness_blocks(const Handle<SubElementField>& material) const;
  virtual std::optional<MatrixLayout> stiffness_layout() const { return std::nullopt; }
  virtual std::optional<MatrixLayout> mass_layout() const { return std::nullopt; }
  virtual std::optional<MatrixLayout> geometric_layout() const { return std::nullopt; }
  virtual std::optional<MatrixLayout> tangent_layout() const { return std::nullopt; }
  std::optional<MatrixLayout> matrix_layout(MatrixKind kind) const;
  virtual std::vector<std::string> internal_force_reads() const { return {}; }
  virtual Status internal_force_element(std::span<const CellGeom> cells, const SubElementField& state,
                                        std::span<const std::uint32_t> state_indices, const SubElementField* material,
                                        std::span<const std::uint32_t> material_indices,
                                        std::span<double> out) const;
  // The solution interpolated at the Gauss points of `space` (the first
  // zone of interp_to_gauss), read by internal_force_element when the
  // sub-model has no law to produce a state.
  virtual Result<Handle<SubElementField>> residual_input(const SubFiniteElementSpaceHandle& space,
                                                         const NodeField& solution) const;
  virtual std::vector<ResidualContribution> internal_force_contribution() const;
  // The element vector of the external side (node-major over the
  // contribution's duals) of one cell; the material zone is read-locked by
  // the caller.
  virtual Status external_force_element(std::span<const CellGeom> cells, const SubElementField* material,
                                        const ElementLayout& layout, std::span<double> out) const;
  // The terms of the external side: integrated over a layout's sub-spaces
  // (its duals name the zone's components), or ready node fields.
  virtual std::vector<ResidualContribution> external_force_contribution() const { return {}; }

  std::string_view label() const { return sub_model_kind_name(kind()); }
  // The one-line text and the full text of the sub-model.
  virtual std::string display() const = 0;
  virtual std::string render(const DumpOptions& o) const = 0;

  // The registry the sub-model's nodes live on (nullopt: none).
  virtual std::optional<CoordsHandle> coords() const = 0;

  // The sub-space the kind shares with its neighbours (Together), or none.
  virtual std::optional<SubFiniteElementSpaceHandle> joint_surface() const { return std::nullopt; }
  // The sub-model as it acts among `together`: a copy that sees its
  // neighbours, or null when the kind does not depend on them. Called with
  // this sub-model read-locked; it may lock sub-spaces and sub-meshes.
  virtual Result<std::unique_ptr<SubModelKind>> within(const Together& together) const;
};

// ---- the sub-model --------------------------------------------------------------

class SubModel {
 public:
  static constexpr const char* kHandleName = "SubModel";

  explicit SubModel(std::unique_ptr<SubModelKind> payload) : p_(std::move(payload)) {}

  SubModelKindIndex kind() const { return p_->kind(); }
  const SubModelKind& payload() const { return *p_; }
  const SubModelKind* operator->() const { return p_.get(); }

  // The dual paired with primal `v` (same position), or nullopt.
  std::optional<std::string> dual_of(std::string_view v) const;
  // The constraint view with its dual variables: "constraint_rhs: sub-model
  // {} is not a constraint (it has no multipliers)", "constraint_rhs: the
  // constraint owns no dual (imposed-value) variable".
  Result<std::pair<const Constraint*, std::vector<std::string>>> constraint_components() const;

  // The kind's display text.
  std::string display() const { return p_->display(); }
  // SubModel { kind: "Elasticity", physics: [Mechanical] }
  std::string debug(bool pretty) const;
  // The kind's text without trailing white space, then "\n  physics: [..]".
  std::string dump(const DumpOptions& o) const;

  // The archive form: the kind index, then the kind's record. Errors are
  // serialization errors.
  Result<std::vector<std::uint8_t>> to_bytes() const;
  static Result<SubModel> from_bytes(std::span<const std::uint8_t> bytes);

 private:
  std::unique_ptr<SubModelKind> p_;
};

using SubModelHandle = Handle<SubModel>;

// The surfaces of the sub-models evaluated together: the blocks of one
// matrix, or the sub-models of one model. A kind whose element routines
// depend on the cells of its neighbours (a thick shell's nodal directors
// see every shell facet around a node, whichever sub-model holds it)
// reads them through SubModelKind::within. Gathered by together_of, each
// sub-space once; `built` holds what the first such kind derived from
// them (filled on the calling thread, before any cell loop). `materials`
// is the material field of an evaluation that has one (the internal
// forces): its zones name the neighbours the strains were computed with,
// so a part of a model evaluated alone with the whole model's material
// sees the same neighbours as the whole.
struct Together {
  std::vector<SubFiniteElementSpaceHandle> surfaces;
  const ElementField* materials = nullptr;
  mutable std::shared_ptr<const void> built;
};
// Reads each handle on its own (no two sub-model locks held together).
Together together_of(std::span<const SubModelHandle> subs);


// ---- the record table --------------------------------------------------------

// The archive record of one kind: its writer (the fields after the kind
// index, handles through the running save's scope) and its reader (the
// bytes after the index, into a payload). Both are generated from the
// kind's one record description by its registration line.
struct SubModelRecordCodec {
  Status (*write)(const SubModelKind& kind, archive::Writer& w) = nullptr;
  Result<std::unique_ptr<SubModelKind>> (*read)(std::span<const std::uint8_t> record) = nullptr;
};

// Records the codec of one kind; returns true so it can initialise a
// static. A kind registers once.
bool register_sub_model_kind(SubModelKindIndex kind, SubModelRecordCodec codec);
// The codec of a kind; both functions null when the kind is not part of
// this build.
SubModelRecordCodec sub_model_record_codec(SubModelKindIndex kind);

}  // namespace ror
