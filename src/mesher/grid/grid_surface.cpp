#include "mesher/grid/grid_surface.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "core/format.hpp"
#include "mesher/common/cell_budget.hpp"
#include "mesher/common/planar_result.hpp"
#include "mesher/grid/core.hpp"
#include "mesher/grid/strips.hpp"
#include "mesher/paving/pave.hpp"

namespace ror::mesher::grid {

namespace {

// Extra rings of clearance tried, one more each time, when the front
// cannot pave the band a core leaves, before the domain is paved without
// a core at all.
constexpr std::size_t kWiderBands = 1;

// A core whose band is cut into small pieces before the front starts
// (see strips.hpp), with or without triangles among the pieces' cells.
template <paving::CoreBuilder Core, bool AllQuad>
Result<std::vector<paving::StartLoop>> cut_core(paving::Fabric& fabric, const ops::mesh::Domain& domain,
                                                const FabricLoops& loops, std::size_t band, double h,
                                                const Cancel& cancel) {
  std::vector<paving::StartLoop> out = ROR_TRY(Core(fabric, domain, loops, band, h, cancel));
  ROR_TRY(cancel.check());
  return cut_band(fabric, std::move(out), h, AllQuad);
}

template <paving::CoreBuilder Core>
paving::CoreBuilder cut_core_for(bool all_quad) {
  return all_quad ? &cut_core<Core, true> : &cut_core<Core, false>;
}

// A paving whose cells reach under this share of the size (over twice the
// cells the area holds at it) is finer than asked: grid_surface2's lines
// through every contour node run across the whole domain at the spacing
// of a side cut far finer than the size (one side in 1,000 segments at a
// fifteenth to a third of it: its cells reached 0.60-0.62 of the size, up
// to 3.1 times grid_surface's cells and 1.5 times the triangulation's;
// every other paving of those 24 polygons reached 0.74 or more).
constexpr double kReachedFine = 0.7071067811865476;

// One domain: the core with the asked clearance and its band cut into
// pieces; when the front cannot pave those, the `other` core with its band
// cut (when given), then the core with its boundary frozen for the rows to
// reach, then the same core with its boundary advancing too (as a hole's
// would), then both again with one more ring of clearance, and finally
// pure paving (alone with each other front relaxation when the one asked
// does not converge), whose error is the one reported. An interruption ends the
// ladder at once. A rung whose core hands the front the same start as a
// rung before it (no core cells, no frozen loop to advance, a ring that
// adds nothing) would fail the same way, and is answered with that failure
// instead of paved again. Once the rungs so far have laid and walked
// several times the domain's cells (FailedStarts::spent), the rungs left
// with a core are skipped for pure paving: on a 20,000-vertex polygon of
// 10^5 cells each cost 3-11 s and every one failed, where pure paving
// meshed it in as long as one of them (and a domain pure paving refuses
// is filled by the triangulation, see pave_domains).
Result<paving::Fabric> pave_with_core(const ops::mesh::Domain& d, paving::PaveOptions opt,
                                      paving::CoreBuilder cut, paving::CoreBuilder other, const Cancel& cancel,
                                      std::string_view name) {
  paving::FailedStarts tried;
  // A paving held to a work budget (see paving::PaveWork) stops at the
  // first rung that finds it spent, with that rung's refusal or this one.
  auto spent = [&]() -> Result<paving::Fabric> { return paving::work_budget_spent(name, *opt.work); };
  const bool bounded = opt.work != nullptr;
  const paving::PaveOptions last = opt;
  opt.other_relaxations = false;
  {
    paving::PaveOptions first = opt;
    first.core = cut;
    auto f = paving::pave_inner(d, first, cancel, name, &tried);
    if (f || f.error().kind() == ErrorKind::Interrupted) return f;
  }
  const std::size_t band = opt.band;
  // The other core is always tried: grid_surface2's own core falls into
  // hundreds of pieces on a contour without long axis-aligned runs, and
  // that of grid_surface (one block) is the one that meshes it.
  if (bounded && opt.work->exhausted()) return spent();
  if (other) {
    paving::PaveOptions next = opt;
    next.core = other;
    auto f = paving::pave_inner(d, next, cancel, name, &tried);
    if (f || f.error().kind() == ErrorKind::Interrupted) return f;
  }
  for (std::size_t extra = 0; extra <= kWiderBands && !tried.spent(); ++extra)
    for (bool advance : {false, true}) {
      if (tried.spent()) break;
      if (bounded && opt.work->exhausted()) return spent();
      opt.band = band > SIZE_MAX - extra ? SIZE_MAX : band + extra;
      opt.advance_core = advance;
      auto f = paving::pave_inner(d, opt, cancel, name, &tried);
      if (f || f.error().kind() == ErrorKind::Interrupted) return f;
    }
  if (bounded && opt.work->exhausted()) return spent();
  paving::PaveOptions pure = last;
  pure.core = nullptr;
  return paving::pave_inner(d, pure, cancel, name, &tried);
}

// The cut core for a paving with or without all_quad (see cut_core_for).
using CutFor = paving::CoreBuilder (*)(bool all_quad);

// `cut` and `other` give each domain paving the cut core of its own
// all_quad, not the call's: pave_domains lays all_quad pavings for a call
// without it (the comparison with the same call's all_quad paving, a
// failed front paved again), and with a band cut into pieces that may be
// triangles such a paving is not the one all_quad=True returns (an
// off-centre ring of 400/160 segments: 3,381 cells at a worst corner sine
// of 0.232 against all_quad=True's 3,430 at 0.489).
Result<Mesh> run(std::string_view name, paving::CoreBuilder core, CutFor cut, CutFor other, const Mesh& contour,
                 ElementType type, std::optional<double> size, std::size_t band, bool all_quad, FrontRelax relax,
                 const Cancel& cancel) {
  if (type != ElementType::QUA4 && type != ElementType::QUA8 && type != ElementType::QUA9)
    return fail("{}: element_type must be QUA4, QUA8 or QUA9, got {}", name, ror::name(type));
  // The message names the Python argument, `size`.
  if (size && !(*size > 0)) return fail("{}: size must be > 0, got {}", name, Num{*size});
  if (size && !std::isfinite(*size)) return fail("{}: size must be a finite length, got {}", name, Num{*size});
  paving::PaveOptions opt{size, all_quad, relax};
  opt.core = core;
  opt.band = band;
  opt.split_flat = true;
  return paving::pave_domains(
      contour, type,
      [&](const ops::mesh::Domain& d, const paving::PaveOptions& o) -> Result<paving::Fabric> {
        auto f = pave_with_core(d, o, cut(o.all_quad), other ? other(o.all_quad) : nullptr, cancel, name);
        // grid_surface2's cores have one line per contour node: on a
        // contour of a few segments far longer than the size asked, its
        // cells stop as coarse as they (a pentagon 8 by 2 at size 8/30: 2
        // cells), where grid_surface's core, whose lines come at about the
        // size, reaches it (193 cells at 0.97 of it). Such a paving is set
        // against grid_surface's ladder and the finer of the two kept.
        // Likewise a paving finer than asked (see kReachedFine) is set
        // against grid_surface's, which is kept where its cells reach
        // nearer the size and it is no worse shaped on any measure (see
        // no_worse_shaped): fewer cells are not bought with shape (a star
        // of sides 0.04 apart at size 0.08 had gone from its own 796 cells
        // with a sharpest corner of 40.2° to grid_surface's 581 at 25.0°).
        if (!other || !f) return f;
        const double h = paving::mean_spacing(d, o.size);
        const double area = enclosed_area(d);
        const double f_reached = paving::reached_size(*f, area);
        const bool coarse = o.size && f_reached > kStoppedShort * *o.size;
        const bool fine = f_reached < kReachedFine * h;
        if (!coarse && !fine) return f;
        if (o.work && o.work->exhausted()) return f;
        paving::PaveOptions own = o;
        own.core = &build;
        auto g = pave_with_core(d, own, cut_core_for<&build>(o.all_quad), nullptr, cancel, name);
        if (!g && g.error().kind() == ErrorKind::Interrupted) return g;
        if (!g) return f;
        const double g_reached = paving::reached_size(*g, area);
        const bool kept = coarse ? g_reached < f_reached
                                 : std::abs(std::log(g_reached / h)) < std::abs(std::log(f_reached / h)) &&
                                       paving::no_worse_shaped(*g, *f);
        return kept ? std::move(g) : std::move(f);
      },
      opt, name, cancel);
}

}  // namespace

Result<Mesh> grid_surface_cancellable(const Mesh& contour, ElementType type, std::optional<double> size,
                                      std::size_t band, bool all_quad, FrontRelax relax, const Cancel& cancel) {
  return run("grid_surface", &build, &cut_core_for<&build>, nullptr, contour, type, size, band, all_quad, relax, cancel);
}

Result<Mesh> grid_surface2_cancellable(const Mesh& contour, ElementType type, std::optional<double> size,
                                       std::size_t band, bool all_quad, FrontRelax relax, const Cancel& cancel) {
  // Its one line per contour node leaves a contour without long
  // axis-aligned runs (a wavy outline of 10^4 nodes) a core in hundreds of
  // pieces, each a frozen loop the front must reach: when that core cannot
  // be paved, the core of grid_surface (lines at about the size, one
  // block) is tried next, before the variants of its own core, each of
  // which costs about as much again there (tens of seconds).
  return run("grid_surface2", &build2, &cut_core_for<&build2>, &cut_core_for<&build>, contour, type, size, band,
             all_quad, relax, cancel);
}

}  // namespace ror::mesher::grid
