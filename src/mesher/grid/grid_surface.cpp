#include "mesher/grid/grid_surface.hpp"

#include <cstdint>

#include "core/format.hpp"
#include "mesher/grid/core.hpp"

namespace ror::mesher::grid {

namespace {

// Extra rings of clearance tried, one more each time, when the front
// cannot pave the band a core leaves, before the domain is paved without
// a core at all.
constexpr std::size_t kWiderBands = 1;

// One domain: the core with the asked clearance, its boundary frozen for
// the rows to reach; when the front cannot pave that band, the same core
// with its boundary advancing too (as a hole's would), then both again
// with one more ring of clearance, and finally pure paving, whose error is
// the one reported. An interruption ends the ladder at once.
Result<paving::Fabric> pave_with_core(const ops::mesh::Domain& d, paving::PaveOptions opt, const Cancel& cancel,
                                      std::string_view name) {
  const std::size_t band = opt.band;
  for (std::size_t extra = 0; extra <= kWiderBands; ++extra)
    for (bool advance : {false, true}) {
      opt.band = band > SIZE_MAX - extra ? SIZE_MAX : band + extra;
      opt.advance_core = advance;
      auto f = paving::pave_inner(d, opt, cancel, name);
      if (f || f.error().kind() == ErrorKind::Interrupted) return f;
    }
  opt.core = nullptr;
  return paving::pave_inner(d, opt, cancel, name);
}

Result<Mesh> run(std::string_view name, paving::CoreBuilder core, const Mesh& contour, ElementType type,
                 std::optional<double> size, std::size_t band, bool all_quad, FrontRelax relax,
                 const Cancel& cancel) {
  if (type != ElementType::QUA4 && type != ElementType::QUA8 && type != ElementType::QUA9)
    return fail("{}: element_type must be QUA4, QUA8 or QUA9, got {}", name, ror::name(type));
  // The message names the Python argument, `size`.
  if (size && !(*size > 0)) return fail("{}: size must be > 0, got {}", name, Num{*size});
  paving::PaveOptions opt{size, all_quad, relax};
  opt.core = core;
  opt.band = band;
  return paving::pave_domains(
      contour, type, [&](const ops::mesh::Domain& d) { return pave_with_core(d, opt, cancel, name); }, name);
}

}  // namespace

Result<Mesh> grid_surface_cancellable(const Mesh& contour, ElementType type, std::optional<double> size,
                                      std::size_t band, bool all_quad, FrontRelax relax, const Cancel& cancel) {
  return run("grid_surface", &build, contour, type, size, band, all_quad, relax, cancel);
}

Result<Mesh> grid_surface2_cancellable(const Mesh& contour, ElementType type, std::optional<double> size,
                                       std::size_t band, bool all_quad, FrontRelax relax, const Cancel& cancel) {
  return run("grid_surface2", &build2, contour, type, size, band, all_quad, relax, cancel);
}

}  // namespace ror::mesher::grid
