/*
 * Ties one variable at each constrained node to a multiplier node, and gives that tie in two
 * forms: a list of relations, and a pair of coupling blocks per sub-mesh. create and from_record
 * both run check_meshes before they fill the object, and the later loops rely on the pairing by
 * sub-mesh and cell index that it establishes. Both forms use the coefficient 1, so a change to
 * one needs the other changed too.
 */
#include "models/kinds/dirichlet/dirichlet.hpp"

#include "core/format.hpp"
#include "models/kinds/register.hpp"
#include "models/model.hpp"

namespace ror {

ROR_REGISTER_SUB_MODEL_KIND(SubModelKindIndex::Dirichlet, Dirichlet);

Status Dirichlet::check_meshes(const Mesh& imposed, const Mesh& multipliers) {
  if (imposed.cell_count() == 0) return fail("Dirichlet: imposed_mesh must constrain at least one node");
  // Equal counts are settled before the loop, which indexes both lists with one i.
  if (imposed.subs.size() != multipliers.subs.size())
    return fail("Dirichlet: imposed_mesh has {} submesh(es) but multiplier_mesh has {}", imposed.subs.size(),
                multipliers.subs.size());
  const CoordsHandle a = ROR_TRY(imposed.coords());
  const CoordsHandle b = ROR_TRY(multipliers.coords());
  if (!same(a, b)) return fail("Dirichlet: imposed_mesh and multiplier_mesh must share a Coords");
  for (std::size_t i = 0; i < imposed.subs.size(); ++i) {
    auto gi = imposed.subs[i].read();
    auto gm = multipliers.subs[i].read();
    // A POI1 cell has one node, so with equal cell counts the two connectivities have the same
    // length and entry k of one belongs to entry k of the other.
    if (gi->element_type() != ElementType::POI1)
      return fail("Dirichlet: imposed_mesh submesh {} must be POI1, got {}", i, name(gi->element_type()));
    if (gm->element_type() != ElementType::POI1)
      return fail("Dirichlet: multiplier_mesh submesh {} must be POI1, got {}", i, name(gm->element_type()));
    if (gi->cell_count() != gm->cell_count())
      return fail("Dirichlet: submesh {} has {} constrained node(s) but {} multiplier(s)", i, gi->cell_count(),
                  gm->cell_count());
  }
  return {};
}

Result<Dirichlet> Dirichlet::create(const Model& target, std::string_view variable, const Mesh& imposed_mesh,
                                    const Mesh& multiplier_mesh, RelationSense sense) {
  std::string dual = ROR_TRY(constrained_dual(target, variable, "Dirichlet"));
  ROR_TRY(check_meshes(imposed_mesh, multiplier_mesh));
  Dirichlet d;
  d.variable_ = std::string(variable);
  d.target_dual_ = std::move(dual);
  d.multiplier_ = fmt::format("lambda_{}", variable);
  d.imposed_value_ = fmt::format("imposed_{}", variable);
  d.imposed_mesh_ = ROR_TRY(share(imposed_mesh.subs));
  d.multiplier_mesh_ = ROR_TRY(share(multiplier_mesh.subs));
  d.sense_ = sense;
  // Runs on the filled object, so the names and meshes have to be set before it.
  ROR_TRY(check_own_multipliers(d, "Dirichlet"));
  return d;
}

Result<std::vector<Relation>> Dirichlet::relations() const {
  std::vector<Relation> out;
  // Relations come out by sub-mesh, then by cell: with sub-meshes of 3 and 2 nodes, index 3 is the
  // first node of the second.
  out.reserve(imposed_mesh_.cell_count());
  for (std::size_t i = 0; i < imposed_mesh_.subs.size(); ++i) {
    if (i >= multiplier_mesh_.subs.size())
      return fail("index {} out of bounds (len={})", i, multiplier_mesh_.subs.size());
    auto gi = imposed_mesh_.subs[i].read();
    auto gm = multiplier_mesh_.subs[i].read();
    const auto ic = gi->connectivity();
    const auto mc = gm->connectivity();
    const std::size_t n = std::min(ic.size(), mc.size());
    for (std::size_t k = 0; k < n; ++k) {
      Relation r;
      // The right-hand side is the name of a load, not its value. The relation sits at the
      // multiplier node while its term sits at the constrained one.
      r.rhs = imposed_value_;
      r.node = mc[k];
      r.sense = sense_;
      r.terms.push_back(ConstraintTerm{ic[k], variable_, target_dual_, 1.0});
      out.push_back(std::move(r));
    }
  }
  return out;
}

// The sense is not passed on here: an equality and an inequality give the same blocks, and
// relations() carries the sense instead.
Result<std::vector<SubMatrix>> Dirichlet::stiffness_blocks() const {
  std::vector<SubMatrix> out;
  out.reserve(2 * imposed_mesh_.subs.size());
  for (std::size_t i = 0; i < imposed_mesh_.subs.size(); ++i) {
    if (i >= multiplier_mesh_.subs.size())
      return fail("index {} out of bounds (len={})", i, multiplier_mesh_.subs.size());
    auto [c, ct] = ROR_TRY(constraint_block_pair(multiplier_mesh_.subs[i], imposed_mesh_.subs[i], variable_,
                                                 target_dual_, multiplier_, imposed_value_, 1.0));
    out.push_back(std::move(c));
    out.push_back(std::move(ct));
  }
  return out;
}

std::string Dirichlet::display() const {
  return fmt::format("SubModel<Dirichlet({})>: {} constrained node(s)", variable_, imposed_mesh_.cell_count());
}

std::string Dirichlet::render(const DumpOptions&) const {
  return fmt::format(
      "SubModel<Dirichlet({})>\n  primal var(s): {} (multiplier)\n  dual var(s):   {} (imposed value)\n  targets "
      "primary dual: {}\n  sense: {}\n  constrained: {} node(s)\n  multipliers: {} node(s)",
      variable_, multiplier_, imposed_value_, target_dual_, relation_sense_display(sense_),
      imposed_mesh_.cell_count(), multiplier_mesh_.cell_count());
}

DirichletRecord Dirichlet::record() const {
  return {variable_, target_dual_, multiplier_names(), imposed_mesh_, multiplier_mesh_, sense_};
}

Result<Dirichlet> Dirichlet::from_record(Record r) {
  // The check comes before the moves, which take the meshes out of the record. A refusal is
  // reported as a damaged file rather than as a bad argument.
  if (Status s = check_meshes(r.imposed_mesh, r.multiplier_mesh); !s.ok()) return file_damaged(s.error());
  Dirichlet d;
  d.variable_ = std::move(r.imposed_variable);
  d.target_dual_ = std::move(r.target_dual);
  // The names are taken from the record, not rebuilt from the variable.
  d.set_multiplier_names(std::move(r.names));
  d.imposed_mesh_ = std::move(r.imposed_mesh);
  d.multiplier_mesh_ = std::move(r.multiplier_mesh);
  d.sense_ = r.sense;
  return d;
}

}  // namespace ror
