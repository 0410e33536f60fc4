// Paving: all-quadrilateral (or quad-dominant) meshes of the domains of a
// closed planar contour, by rows of quadrangles advancing inward from the
// contour until the front closes.
//
// The contour is never changed: its nodes keep their positions and no node
// is added on it. Each domain is paved into its own fabric; only when every
// domain is done are the new nodes appended to the contour's Coords, so a
// call that fails or is interrupted leaves the Coords as it was.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "atoms/element_type.hpp"
#include "core/cancel.hpp"
#include "containers/mesh/mesh.hpp"
#include "core/error.hpp"
#include "mesher/paving/fabric.hpp"
#include "mesher/common/contour.hpp"
#include "mesher/common/front_relax.hpp"

namespace ror::mesher::paving {

// A loop the front starts from, as fabric nodes with the region to pave on
// its left; a frozen loop (a grid core's boundary) is never advanced itself.
struct StartLoop {
  std::vector<std::uint32_t> nodes;
  bool frozen = false;
};

// A grid core: lays its quadrangles into the fabric (seeded with the
// contour nodes, loops as fabric nodes, outer loop first) and returns the
// loops of the band still to pave. Polls `cancel` between its stages and
// row by row in its long ones.
using CoreBuilder = Result<std::vector<StartLoop>> (*)(Fabric& fabric, const ops::mesh::Domain& domain,
                                                       const std::vector<std::vector<std::uint32_t>>& loops,
                                                       std::size_t band, double h, const Cancel& cancel);

// The work of a domain's pavings, in units that do not depend on the
// machine: see pave_once. The pavings that lay a mesh count into one such
// meter, and the all_quad paving set against that mesh (see pave_domains)
// into another, with a budget: once its work would pass it, that paving
// stops, refused, and the mesh kept stands.
struct PaveWork {
  double spent = 0;
  double budget = std::numeric_limits<double>::infinity();
  bool exhausted() const { return spent > budget; }
  // Set when a paving was refused at the budget (see work_budget_spent).
  bool stopped = false;
};

// The refusal of a paving stopped at its meter's budget (never shown: the
// mesh kept stands for it).
Error work_budget_spent(std::string_view name, PaveWork& work);

struct PaveOptions {
  std::optional<double> size;  // target edge length; absent: mean contour edge per domain
  bool all_quad = false;       // refuse odd loops instead of producing a triangle
  FrontRelax relax = FrontRelax::Free;
  CoreBuilder core = nullptr;  // absent: pure paving from the contour loops
  std::size_t band = 0;        // clearance in cells handed to the core
  bool advance_core = false;   // the core's boundary loops advance like holes instead of staying frozen
  // Without all_quad: a quad with a corner over 170° is split in two
  // triangles before the smoothing, when that raises its worst shape.
  bool split_flat = false;
  // A front that does not converge is paved again with each other
  // relaxation (see pave_inner); a grid ladder leaves that to its last
  // rung, pure paving, so that a rung that cannot settle costs one try.
  bool other_relaxations = true;
  // The last try of a front that did not converge with any relaxation
  // (see pave_inner): a thin round ring whose outline's first row keeps its
  // node count (every corner of a loop of thousands is too wide to tuck)
  // while the hole's rows run ahead, until they meet in a crescent whose
  // slit tips close a notch per stuck turn. With it, rows tuck at nearly
  // straight corners (see try_row), a loop whose new row is thinner than
  // kThinRow times the size advances in turn with the others instead of
  // first, and a notch cut off a slit is followed by the slit's next ones
  // (see zip_slit).
  bool thinning = false;
  // Without all_quad: the loop closures' fills by the triangulation lay
  // the fans of long loop edges (see delaunay_fill). pave_domains paves a
  // domain whose closures did so again without them, and keeps the
  // fanned paving only where it is no worse shaped (see no_worse_shaped).
  bool closure_fans = true;
  // Without all_quad, set by pave_domains: whether the domain's
  // triangulation plainly beats a paving as it stands before its re-paving.
  // A paving it beats is finished no further and comes back yielded.
  const std::function<bool(const Fabric&)>* rival = nullptr;
  // Set by pave_domains on the all_quad paving it sets against a paver's
  // mesh: a front left with more than one triangle per kQuadsPerTriangle
  // quadrangles is refused before its finish whatever its size (the
  // pairing of their paths is most of the cost of such a paving, and its
  // paths leave thin cells).
  bool compared = false;
  // Where the pavings' work is counted, and the budget it is held to (see
  // PaveWork); absent, it is neither counted nor bounded.
  PaveWork* work = nullptr;
};

// The pavings of one domain that failed, each under the start the turn
// loop received (the fabric with the core's cells, the front, the queue):
// everything after that point is a function of the start and of the
// options other than the core's, so a later attempt on the same domain
// with the same options whose core hands over the same start ends the same
// way. A ladder of core variants passes one record to all of its attempts
// and gets such an attempt's error from it instead of paving it again (a
// core that lays nothing, or a wider band that adds no cell, gives the
// same start as the attempt before it).
class FailedStarts {
 public:
  // A start, as two independent 64-bit hashes of its bytes.
  using Key = std::array<std::uint64_t, 2>;
  struct Entry {
    Key key;
    Error error;
    bool hole_refused;  // see pave_once
    bool diverged;      // the front did not converge
  };
  const Entry* find(const Key& key) const;
  void add(const Key& key, const Error& error, bool hole_refused, bool diverged);

  // The work of every attempt so far: the cells it laid (those killed
  // again included) plus the loop nodes its front walked; the largest
  // work of one attempt; and the cells the domain's area holds at the
  // size. A ladder stops trying its cores once the work so far plus one
  // more attempt as costly as the costliest so far would pass kLadderWork
  // times the count plus kLadderSlack, and goes to pure paving: on a wavy
  // polygon of 10^4 vertices every rung walked its loop for 6 to 220
  // seconds, and the ladder took minutes (with all_quad, 52 s even with
  // the bound on the work done so far, where the next rung cost as much
  // as the first); on a 20,000-vertex polygon of 10^5 cells with a slack
  // of 4·10^6, six failed rungs took 35 s before pure paving meshed it in
  // 11 s. The fuzz families' contours stay far below the slack.
  std::size_t work = 0;
  std::size_t largest = 0;
  double expected = 0;
  static constexpr double kLadderWork = 2;
  static constexpr double kLadderSlack = 2.5e5;
  bool spent() const {
    return static_cast<double>(work) + static_cast<double>(largest) > kLadderWork * expected + kLadderSlack;
  }

 private:
  std::vector<Entry> entries_;
};

// One domain into a fabric: seeding, the turn loop (one cancellation poll
// per turn), thin-pair removal, clean-up, smoothing and the final checks.
// With `tried`, an attempt whose start is recorded there returns the
// recorded error at once, and a failure (other than an interruption) is
// recorded.
Result<Fabric> pave_inner(const ops::mesh::Domain& domain, const PaveOptions& opt, const Cancel& cancel,
                          std::string_view name, FailedStarts* tried = nullptr);

// Refuses cells with a corner that does not turn strictly left, naming the
// count and the worst cell's centroid.
Status all_cells_are_the_right_way_round(std::span<const P2> points, std::span<const Quad> quads,
                                         std::span<const Tri> tris, std::string_view name, const Cancel& cancel);

// Appends the fabrics' new nodes to the contour's Coords (lifted into its
// space) and builds a QUA4 and, when there are triangles, a TRI3 sub-mesh;
// with a size, warns of a domain whose cells stop short of it.
Result<Mesh> materialize(const ops::mesh::Contour& contour, const std::vector<Fabric>& fabrics,
                         std::string_view name, const Cancel& cancel, std::optional<double> size = std::nullopt);

// Paves one domain into its fabric under the options given (the first
// error ends the call).
using DomainPaver = std::function<Result<Fabric>(const ops::mesh::Domain&, const PaveOptions&)>;

// The shared path of the surface pavers after their argument checks:
// parse, pave every domain (a domain whose paving is refused is filled by
// the triangulation with its triangles paired into quadrangles instead,
// under `opt`'s size and all_quad, when that succeeds), then materialise
// and convert to `type`.
Result<Mesh> pave_domains(const Mesh& contour, ElementType type, const DomainPaver& pave, const PaveOptions& opt,
                          std::string_view name, const Cancel& cancel);

// The module function `pave_surface`: QUA4, QUA8 or QUA9.
Result<Mesh> pave_surface_cancellable(const Mesh& contour, ElementType type, std::optional<double> size,
                                      bool all_quad, FrontRelax relax, const Cancel& cancel);

// Whether fabric `f` is no worse shaped than `other` on any measure a user
// reads off a mesh: its sharpest corner, its worst and mean corner sine
// (the scaled Jacobian) and its share of triangles.
bool no_worse_shaped(const Fabric& f, const Fabric& other);

// The size asked, or else the domain's mean contour segment (the spacing
// the pavers and the grid cores take where no size is given).
double mean_spacing(const ops::mesh::Domain& domain, std::optional<double> size);

}  // namespace ror::mesher::paving
