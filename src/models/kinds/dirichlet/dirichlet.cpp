#include "models/kinds/dirichlet/dirichlet.hpp"

#include "codec/portable.hpp"
#include "core/format.hpp"
#include "models/model.hpp"

namespace ror {

ROR_REGISTER_SUB_MODEL_KIND(SubModelKindIndex::Dirichlet, &Dirichlet::decode);

Status Dirichlet::check_meshes(const Mesh& imposed, const Mesh& multipliers) {
  if (imposed.cell_count() == 0) return fail("Dirichlet: imposed_mesh must constrain at least one node");
  if (imposed.subs.size() != multipliers.subs.size())
    return fail("Dirichlet: imposed_mesh has {} submesh(es) but multiplier_mesh has {}", imposed.subs.size(),
                multipliers.subs.size());
  const CoordsHandle a = ROR_TRY(imposed.coords());
  const CoordsHandle b = ROR_TRY(multipliers.coords());
  if (!same(a, b)) return fail("Dirichlet: imposed_mesh and multiplier_mesh must share a Coords");
  for (std::size_t i = 0; i < imposed.subs.size(); ++i) {
    auto gi = imposed.subs[i].read();
    auto gm = multipliers.subs[i].read();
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
  return d;
}

Result<std::vector<Relation>> Dirichlet::relations() const {
  std::vector<Relation> out;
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
      r.rhs = imposed_value_;
      r.node = mc[k];
      r.sense = sense_;
      r.terms.push_back(ConstraintTerm{ic[k], variable_, target_dual_, 1.0});
      out.push_back(std::move(r));
    }
  }
  return out;
}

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

Status Dirichlet::write_record(archive::Writer& w) const {
  w.text(variable_);
  w.text(target_dual_);
  w.text(multiplier_);
  w.text(imposed_value_);
  ROR_TRY(write_mesh_field(w, imposed_mesh_));
  ROR_TRY(write_mesh_field(w, multiplier_mesh_));
  write_sense_field(w, sense_);
  return {};
}

Result<std::unique_ptr<SubModelKind>> Dirichlet::decode(std::span<const std::uint8_t> record) {
  archive::Reader r(record, "struct Dirichlet with 7 elements");
  Dirichlet d;
  d.variable_ = ROR_TRY(r.text());
  d.target_dual_ = ROR_TRY(r.text());
  d.multiplier_ = ROR_TRY(r.text());
  d.imposed_value_ = ROR_TRY(r.text());
  d.imposed_mesh_ = ROR_TRY(read_mesh_field(r));
  d.multiplier_mesh_ = ROR_TRY(read_mesh_field(r));
  d.sense_ = ROR_TRY(read_sense_field(r));
  // Every relation pairs a constrained node with a multiplier node: a
  // record whose meshes do not pair up cell by cell would index past a
  // connectivity or drop relations silently.
  if (Status s = check_meshes(d.imposed_mesh_, d.multiplier_mesh_); !s.ok())
    return archive::custom_fault(
        Error::message(fmt::format("{} — the file is damaged", s.error().payload())));
  return std::unique_ptr<SubModelKind>(new Dirichlet(std::move(d)));
}

}  // namespace ror
