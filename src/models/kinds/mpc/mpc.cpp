/*
 * Ties several degrees of freedom together by linear relations and hands them on in two forms, as
 * merged relation lists and as pairs of constraint matrix blocks. Creation and archive reading
 * both run check_meshes and then relations(), so a finished object has term meshes that pair cell
 * by cell with the multiplier mesh and relations that merge without error. raw_relations and
 * stiffness_blocks rest on that pairing: both walk the multiplier sub-meshes and take the sub-mesh
 * of each term at the same index.
 */
#include "models/kinds/mpc/mpc.hpp"

#include <cmath>

#include "core/format.hpp"
#include "models/kinds/register.hpp"
#include "models/model.hpp"
#include "core/num.hpp"

namespace ror {

ROR_REGISTER_SUB_MODEL_KIND(SubModelKindIndex::Mpc, Mpc);

// The dual name is resolved against the target once and kept in the term, so building relations
// and blocks later needs no access to the model. The coefficient is stored as given; Mpc::create
// refuses one that is not finite.
Result<MpcTerm> MpcTerm::create(const Model& target, const Mesh& mesh, std::string_view variable,
                                double coefficient) {
  MpcTerm t;
  t.target_dual = ROR_TRY(constrained_dual(target, variable, "MpcTerm"));
  t.mesh = ROR_TRY(share(mesh.subs));
  t.variable = std::string(variable);
  t.coefficient = coefficient;
  return t;
}

// Counts must agree per sub-mesh, not just in total. With multiplier sub-meshes of 3 and 2 nodes,
// a term whose single sub-mesh has 5 nodes is refused, and so is one with sub-meshes of 2 and 3.
Status Mpc::check_meshes(const std::vector<MpcTerm>& terms, const Mesh& multipliers) {
  if (terms.empty()) return fail("Mpc: at least one term is required");
  if (multipliers.cell_count() == 0) return fail("Mpc: multiplier_mesh must carry at least one node");
  const CoordsHandle coords = ROR_TRY(multipliers.coords());
  const std::vector<std::size_t> counts = ROR_TRY(poi1_counts(multipliers, "Mpc: multiplier_mesh"));
  for (std::size_t t = 0; t < terms.size(); ++t) {
    const Mesh& m = terms[t].mesh;
    const CoordsHandle c = ROR_TRY(m.coords());
    // Node ids from different meshes end up side by side in one relation, which has a meaning only
    // if they index the same Coords.
    if (!same(c, coords)) return fail("Mpc: term {} mesh and multiplier_mesh must share a Coords", t);
    if (m.subs.size() != counts.size())
      return fail("Mpc: multiplier_mesh has {} submesh(es) but term {} has {}", counts.size(), t, m.subs.size());
    for (std::size_t k = 0; k < m.subs.size(); ++k) {
      auto g = m.subs[k].read();
      if (g->element_type() != ElementType::POI1)
        return fail("Mpc: term {} submesh {} must be POI1, got {}", t, k, name(g->element_type()));
      if (g->cell_count() != counts[k])
        return fail("Mpc: term {} submesh {} has {} node(s) but multiplier has {}", t, k, g->cell_count(),
                    counts[k]);
    }
  }
  return {};
}

Result<Mpc> Mpc::create(std::vector<MpcTerm> terms, const Mesh& multiplier_mesh, RelationSense sense) {
  // An infinite coefficient would cancel against itself on merging, a NaN
  // would pass every comparison: neither states a relation.
  for (std::size_t t = 0; t < terms.size(); ++t)
    if (!std::isfinite(terms[t].coefficient))
      return fail("Mpc: term {} has coefficient {} — a coefficient must be a finite number", t,
                  num(terms[t].coefficient));
  // Must come before relations(): raw_relations notices a term mesh that is too short, but would
  // silently ignore surplus sub-meshes or nodes.
  ROR_TRY(check_meshes(terms, multiplier_mesh));
  Mpc m;
  m.terms_ = std::move(terms);
  m.multiplier_mesh_ = ROR_TRY(share(multiplier_mesh.subs));
  m.multiplier_ = default_multiplier();
  m.imposed_value_ = default_imposed_value();
  m.sense_ = sense;
  // A relation whose terms cancel on merging states nothing about the
  // unknowns: refuse it here rather than hand a singular system on.
  ROR_TRY(m.relations());
  ROR_TRY(check_own_multipliers(m, "Mpc"));
  return m;
}

// Relations come out in sub-mesh order, then cell order. With multiplier sub-meshes of 3 and 2
// nodes, cell 1 of sub-mesh 1 becomes relation 3 + 1 = 4, the index that relations() passes on
// when merging.
Result<std::vector<Relation>> Mpc::raw_relations() const {
  std::vector<Relation> out;
  out.reserve(multiplier_mesh_.cell_count());
  for (std::size_t i = 0; i < multiplier_mesh_.subs.size(); ++i) {
    // Copies of the term connectivities: two terms may share one sub-mesh,
    // which is then read once per term rather than locked twice.
    std::vector<std::vector<NodeId>> term_nodes;
    term_nodes.reserve(terms_.size());
    for (const auto& t : terms_) {
      if (i >= t.mesh.subs.size()) return fail("index {} out of bounds (len={})", i, t.mesh.subs.size());
      auto g = t.mesh.subs[i].read();
      term_nodes.emplace_back(g->connectivity().begin(), g->connectivity().end());
    }
    auto gm = multiplier_mesh_.subs[i].read();
    const auto mc = gm->connectivity();
    // A POI1 cell has exactly one node, so k is both the cell index and the position in the
    // connectivity.
    for (std::size_t k = 0; k < mc.size(); ++k) {
      Relation r;
      // This is the name of the imposed value, not a number.
      r.rhs = imposed_value_;
      r.node = mc[k];
      r.sense = sense_;
      r.terms.reserve(terms_.size());
      for (std::size_t t = 0; t < terms_.size(); ++t) {
        const auto& tc = term_nodes[t];
        if (k >= tc.size()) return fail("index {} out of bounds (len={})", k, tc.size());
        r.terms.push_back(ConstraintTerm{tc[k], terms_[t].variable, terms_[t].target_dual, terms_[t].coefficient});
      }
      out.push_back(std::move(r));
    }
  }
  return out;
}

Result<std::vector<Relation>> Mpc::relations() const {
  std::vector<Relation> out = ROR_TRY(raw_relations());
  for (std::size_t i = 0; i < out.size(); ++i) ROR_TRY(merge_relation_terms(out[i], "Mpc", i));
  return out;
}

// For each sub-mesh and term the two blocks of a pair are pushed one after the other, so 2 terms
// over 3 sub-meshes give 12 blocks. Terms on the same degree of freedom are not merged here as in
// relations(); each gets its own pair with its own coefficient.
Result<std::vector<SubMatrix>> Mpc::stiffness_blocks() const {
  std::vector<SubMatrix> out;
  out.reserve(2 * terms_.size() * multiplier_mesh_.subs.size());
  for (std::size_t j = 0; j < multiplier_mesh_.subs.size(); ++j)
    for (const auto& t : terms_) {
      if (j >= t.mesh.subs.size()) return fail("index {} out of bounds (len={})", j, t.mesh.subs.size());
      auto [c, ct] = ROR_TRY(constraint_block_pair(multiplier_mesh_.subs[j], t.mesh.subs[j], t.variable,
                                                   t.target_dual, multiplier_, imposed_value_, t.coefficient));
      out.push_back(std::move(c));
      out.push_back(std::move(ct));
    }
  return out;
}

std::string Mpc::display() const {
  return fmt::format("SubModel<Mpc>: {} relation(s), {} term(s) each", multiplier_mesh_.cell_count(), terms_.size());
}

std::string Mpc::render(const DumpOptions&) const {
  std::string out = fmt::format(
      "SubModel<Mpc>\n  primal var(s): {} (multiplier)\n  dual var(s):   {} (imposed value / g)\n  sense: {}\n  "
      "relations: {}\n  terms:",
      multiplier_, imposed_value_, relation_sense_display(sense_), multiplier_mesh_.cell_count());
  for (const auto& t : terms_) {
    const std::string a = num_str(t.coefficient);
    // Only a text without a sign gets a plus: 2.5 prints as +2.5, while -1 stays as it is.
    const bool signed_text = !a.empty() && (a[0] == '-' || a[0] == '+');
    out += fmt::format("\n    {}{} · {} (dual {})", signed_text ? "" : "+", a, t.variable, t.target_dual);
  }
  return out;
}

Result<Mpc> Mpc::from_record(Record r) {
  Mpc m;
  m.terms_ = std::move(r.terms);
  m.multiplier_mesh_ = std::move(r.multiplier_mesh);
  m.set_multiplier_names(std::move(r.names));
  m.sense_ = r.sense;
  // Errors are gathered in s instead of returned at once, so that both checks are reported through
  // file_damaged. The relations are tried only after the meshes pass, since they rely on the
  // pairing.
  Status s = check_meshes(m.terms_, m.multiplier_mesh_);
  if (s.ok()) {
    if (auto rel = m.relations(); !rel.ok()) s = std::move(rel).error();
  }
  if (!s.ok()) return file_damaged(s.error());
  return m;
}

}  // namespace ror
