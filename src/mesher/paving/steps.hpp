// The steps of the paving turn loop: row planning and laying, loop
// closure, seams, loop splitting, crack closing and thin-pair removal.
//
// Below the driver, steps report failure as values (an outcome, a refusal,
// a failure list); the only error is loop closure's fold error.
#pragma once

#include <array>
#include <memory>
#include <numbers>
#include <optional>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "core/cancel.hpp"
#include "core/error.hpp"
#include "mesher/paving/fabric.hpp"
#include "mesher/common/front_relax.hpp"

namespace ror::mesher::paving {

// A work item of the driver: a slot naming a loop, how many turns in a
// row no row could be laid on it, and how often it was set aside.
// No slot (a row that failed without a node to blame).
constexpr std::uint32_t kNoSlot = UINT32_MAX;

struct WorkItem {
  std::uint32_t slot;
  unsigned stuck;
  unsigned deferred = 0;          // times it was set aside for the rest of the front
  std::uint32_t failed = kNoSlot;  // the slot the last failed row could lay no valid cell at
};
using WorkList = std::vector<WorkItem>;

enum class RowOutcome { Closed, Advanced, Stuck };

// What the rows of one paving run keep from turn to turn (row.cpp): per
// slot, the values of a loop's shape at its node and the verdicts on its
// quads in a row's first plan, each with the positions it was worked out
// from (used again only for the same positions to the bit); and the
// planning buffers. A loop whittled a notch at a time is planned again
// turn after turn, nearly all of it unchanged. Belongs to one front;
// never changes an outcome.
class RowCache {
 public:
  virtual ~RowCache() = default;
};
std::unique_ptr<RowCache> make_row_cache();

// Lays one row of quadrangles on the loop through `start` (sizes: the
// target size per loop position). Changes nothing unless it commits.
// Stuck: the second value is the slot of a node at which the last plan
// had an invalid cell (kNoSlot when the plan failed elsewhere).
// With `thinning` (see PaveOptions::thinning), a row node may become a
// tuck's end at up to kTuckAngleThinning rather than kTuckAngleFree (in
// row.cpp): on a round loop of some thousands of nodes every corner is
// wider than the latter, and its rows kept their node count row after row.
std::pair<RowOutcome, std::uint32_t> try_row(Fabric& f, Front& front, std::uint32_t start, double h,
                                             const std::vector<double>& sizes, bool all_quad, FrontRelax relax,
                                             RowCache& cache, bool thinning = false);

// A hole too small for a row round it that the front has paved over (its
// contour loop, clockwise, still in the front): the cells over it and
// around them are taken out, and the region between their outline and the
// hole is filled by the triangulation, whose refinement grades the cells
// from the hole's short edges up to the size. False, nothing changed, when
// the cells round it do not outline one simple region holding it, or the
// fill is refused; the interruption as an error.
Result<bool> fill_round_small_hole(Fabric& f, const std::vector<std::uint32_t>& hole, double h,
                                   const Cancel& cancel);

// Fills the loop through `start` (killed first) with quads and, where
// needed, triangles (a large loop by a refined triangulation paired into
// quads; with all_quad the triangles it leaves are paired away later);
// sews slivers shut; fails only when the loop folded.
Status close_loop(Fabric& f, Front& front, std::uint32_t start, std::string_view name, double h,
                  bool all_quad, const Cancel& cancel);

// Output of the recursive polygon fill: cells over node numbers, and the
// positions of the nodes it creates (numbered from `base`).
struct Closure {
  std::vector<Quad> quads;
  std::vector<Tri> tris;
  std::vector<P2> points;
};
void fill(const std::vector<P2>& points, std::uint32_t fixed, const std::vector<std::uint32_t>& ring,
          std::uint32_t base, Closure& out);

// What the last seam search of a paving run found, which the next one
// reads to choose how it gathers its candidates (never what it finds).
struct SeamHint {
  // The ring of distance its seam came from: 0 (under 0.09 h), 1 (under
  // 0.36 h) or 2 (under 0.72 h); 3 when it found none.
  int ring = 0;
  // The front as the last search saw it (without all_quad): per slot,
  // the number of the search that last read its segment, with the
  // segment's ends and the slot after it, and the number of the search
  // whose loop it was on. A pair of nodes whose distance, corners and
  // chord read nothing that changed since is as it was then: turned
  // down, left untested, or the pair found. The next search on that loop
  // gathers again only the pairs near what changed in the rings that
  // search gathered, and takes the others it left from `left`.
  struct Seen {
    std::uint64_t search = 0, on_loop = 0;
    P2 a{}, b{};
    std::uint32_t next = 0;
  };
  std::uint64_t searches = 0, last = 0;
  std::vector<Seen> seen;
  std::vector<std::uint32_t> read;  // the slots of the segments it read
  // Per ring the last search gathered (rings 0 … gathered), the pairs of
  // it that search did not turn down (the ones it never tested, and the
  // pair it found), as (distance, smaller slot, larger slot); and the
  // reach it searched within. A pair far from every change since is
  // still one of these or still turned down.
  using Pair = std::tuple<double, std::uint32_t, std::uint32_t>;
  std::array<std::vector<Pair>, 3> left;
  int gathered = -1;
  double reach = 0;
};
// The closest clear pair of front nodes (< 0.72 h apart) touching the loop
// of `start`, as (smaller slot, larger slot).
std::optional<std::pair<std::uint32_t, std::uint32_t>> find_seam(const Front& front, const std::vector<P2>& points,
                                                                 std::uint32_t start, bool all_quad, double h,
                                                                 SeamHint* hint = nullptr);
bool seam_is_clear(const Front& front, const std::vector<P2>& points, const EdgeGrid& grid, std::uint32_t a,
                   std::uint32_t b);
// Stitches the seam: merges the two nodes and re-links the front.
bool seam(Fabric& f, Front& front, std::uint32_t a, std::uint32_t b, WorkList& work);

// Splits a loop of ≥ 8 nodes along a short clear chord; false: none found.
bool unstick(Fabric& f, Front& front, std::uint32_t start, double h, bool all_quad, WorkList& work);
// Cuts a notch of four to six nodes round the slot `at` off its loop (of
// more than kNotchLoopFrom nodes) along a clear chord shorter than 2.5 h;
// returns the notch's loop, kNoSlot: none found. Smaller loops keep the
// old path (a split along the shortest chords, then the loop's closure),
// which their closures handle; so do loops with all_quad (kNoSlot at
// once: a notch between two sharp corners mostly has no filling by
// quadrangles). With `quad_notch`, only a notch of four nodes that is a
// quadrangle of scaled Jacobian kQuadNotchShape or more is cut, with
// all_quad too (its closure is that one quadrangle).
constexpr std::size_t kNotchLoopFrom = 64;
constexpr double kQuadNotchShape = 0.5;
// The stuck count the rest of a notched loop goes back to the work list
// with: one row is tried on it before its next notch (a count of 3 sends
// a loop to the notch).
constexpr unsigned kRowsAfterNotch = 2;
std::uint32_t cut_notch(Fabric& f, Front& front, std::uint32_t at, double h, bool all_quad, WorkList& work,
                        bool quad_notch = false);
// A notch just cut by cut_notch (its loop and the rest's on top of
// `work`, as cut_notch leaves them) off the tip of a slit, two stretches
// of the front a cell or so apart: the rest's new tip, where the notch's
// chord ends, is as sharp as the old one, and rows fit there no better.
// Quadrangle notches are cut at each new tip while both of its corners
// are sharper than kZipCorner, up to kZipNotches, so that the slit closes
// in one turn instead of a notch per stuck turn, each walking the whole
// loop. The cut loops go back on top of `work`.
constexpr std::size_t kZipNotches = 64;
constexpr double kZipCorner = 0.75 * std::numbers::pi;
void zip_slit(Fabric& f, Front& front, double h, bool all_quad, WorkList& work);
// Merges the closest mergeable ring nodes while a ring side has one cell.
void close_cracks(Fabric& f, std::vector<std::uint32_t> ring);
// Merges the shared shortest side of triangle pairs. Each merge scans the
// triangles: Ctrl-C is polled before each.
Status erase_thin_triangle_pairs(Fabric& f, const Cancel& cancel);

}  // namespace ror::mesher::paving
