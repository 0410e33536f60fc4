#include "mesher/layers/pave_volume.hpp"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/cancel.hpp"
#include "core/cell_count.hpp"
#include "core/format.hpp"
#include "mesher/common/cell_budget.hpp"
#include "mesher/layers/corners.hpp"
#include "mesher/layers/front.hpp"
#include "mesher/layers/grow.hpp"
#include "mesher/layers/smooth.hpp"
#include "mesher/layers/vec.hpp"
#include "mesher/tet/keys.hpp"
#include "mesher/tet/quality.hpp"
#include "mesher/tet/result.hpp"
#include "ops/mesh/edit/fresh_nodes.hpp"

namespace ror::mesher::layers {

namespace {

constexpr std::string_view kName = "pave_volume";

// The call's probe, which keeps reporting an interruption once it has
// reported one. The untangling of the slides and the smoothing run deep in
// the layers' growth without a way to return an error: they stop at
// Ctrl-C, and the growth's next poll, asking this probe again, ends the
// call (the Python probe reports a signal once, then runs on).
class StickyCancel final : public Cancel {
 public:
  explicit StickyCancel(const Cancel& inner) : inner_(inner) {}
  Status check() const override {
    if (interrupted_) return Error::interrupted();
    Status s = inner_.check();
    if (!s.ok() && s.error().kind() == ErrorKind::Interrupted) interrupted_ = true;
    return s;
  }
  void* begin_wait() const override { return inner_.begin_wait(); }
  void end_wait(void* state) const override { inner_.end_wait(state); }

 private:
  const Cancel& inner_;
  mutable bool interrupted_ = false;
};
// One attempt of the driver at a count of layers: its front with the
// layers kept, their pyramids, the core, and the warnings it has to say.
struct Attempt {
  Front front;
  Caps caps;
  std::vector<std::uint32_t> fresh_rank;
  std::uint32_t fresh_count = 0;
  std::vector<std::uint32_t> origin;  // per cavity point: front node or apex
  CoreCells cells;
  std::size_t core_grown = 0;
  std::vector<std::string> lines;
  // The thickness its layers were grown at (lower than the one asked when
  // they were grown again to fit), the body's narrowest gap and the first
  // layer's least room over its growths, and the layers kept thinner than
  // that thickness, described (empty when none), with why: the room
  // capped them, or a longer step failed.
  double step = 0;
  bool refitted = false;
  double narrowest = kInf, least_room = kInf;
  std::string short_layers;
  bool room = false, steps = false;
  // Given up once it could no longer keep every layer asked at the
  // thickness asked (see Bail): nothing else in it holds.
  bool bailed = false;
};

// When an attempt made only to learn whether a call keeps every layer it
// asks at the thickness it asks may stop as soon as it cannot: never (a
// call's own attempts), once its growths slid unevenly (the attempt with
// the nodes' own slides: the even one is then made after it whatever it
// keeps), or at once (the even attempt).
enum class Bail { Never, OnceUneven, Always };

// A call's outcome before anything is added to the Coords: the attempt
// kept and the warnings to say.
struct Paved {
  Attempt chosen;
  std::vector<std::string> lines;
};

// A core that fails is tried again with one layer fewer at most this many
// times, then once more under the first layer alone, and last on the
// envelope itself; after the first layered core that fails, the envelope
// is tried alone, and when it cannot be filled only one count of layers
// fewer is tried before the call is refused (a refusal of the core costs
// seconds on rough envelopes). A core that was filled but kept a sliver is
// not counted: it cost no more than a success, and each layer fewer gives
// the core another shape.
constexpr std::size_t kCoreRetries = 2;

template <std::size_t N>
std::vector<NodeId> connectivity(const std::vector<std::array<std::uint32_t, N>>& cells,
                                 const std::vector<NodeId>& node_id, NodeId first_apex) {
  std::vector<NodeId> out;
  out.reserve(cells.size() * N);
  for (const auto& c : cells)
    for (std::uint32_t v : c) out.push_back(v & kApex ? first_apex + (v & ~kApex) : node_id[v]);
  return out;
}

template <std::size_t N>
Status add_cells(Mesh& mesh, const CoordsHandle& coords, ElementType type,
                 const std::vector<std::array<std::uint32_t, N>>& cells, const std::vector<NodeId>& node_id,
                 NodeId first_apex) {
  if (cells.empty()) return {};
  SubMesh s = ROR_TRY(SubMesh::from_connectivity(coords, type, connectivity(cells, node_id, first_apex)));
  return mesh.add_sub(SubMeshHandle::adopt(std::move(s)));
}

// An edge of a core cell shorter than this fraction of the cell's longest
// edge, with an end the mesher placed (a layer node or an apex: nodes the
// core adds keep their distance themselves), leaves a cell no analysis can
// use.
constexpr double kShortestCoreEdge = 1e-3;

// The first core cell with such an edge, described; nothing when none has
// one. `placed(i)` tells whether cavity point i was placed by the mesher.
template <class Placed>
std::optional<std::string> short_core_edge(const CoreCells& cells, Placed&& placed) {
  static constexpr int kEdges[6][2] = {{0, 1}, {0, 2}, {0, 3}, {1, 2}, {1, 3}, {2, 3}};
  for (const auto& t : cells.tets) {
    double longest = 0, shortest = std::numeric_limits<double>::infinity();
    std::size_t at = 0;
    for (const auto& e : kEdges) {
      const double l = norm(cells.points[t[e[0]]] - cells.points[t[e[1]]]);
      longest = std::max(longest, l);
      if ((placed(t[e[0]]) || placed(t[e[1]])) && l < shortest) {
        shortest = l;
        at = t[e[0]];
      }
    }
    if (shortest < kShortestCoreEdge * longest) {
      const P3& x = cells.points[at];
      return fmt::format(
          "a cell of the core would have an edge of {} against its longest edge of {}, at ({}, {}, {}): the layers "
          "or pyramids left two nodes that close together",
          tet::scientific_beside(shortest, kShortestCoreEdge * longest, 3), tet::scientific(longest, 3), Num{x[0]},
          Num{x[1]}, Num{x[2]});
    }
  }
  return std::nullopt;
}

// v with three significant digits, more where fewer would read as `bound`
// or on its other side.
std::string digits_beside(double v, double bound) {
  auto side = [&](double x) { return (x > bound) - (x < bound); };
  std::string s = fmt::format("{:.3g}", v);
  for (int p = 4; p <= 17 && std::isfinite(v) && side(std::strtod(s.c_str(), nullptr)) != side(v); ++p)
    s = fmt::format("{:.{}g}", v, p);
  return s;
}

// v rounded down to three significant digits (a bound that must not be
// exceeded), as text.
std::string round_down(double v) {
  if (!(v > 0) || !std::isfinite(v)) return fmt::format("{}", Num{v});
  const double unit = std::pow(10.0, std::floor(std::log10(v)) - 2);
  double r = std::floor(v / unit) * unit;
  if (r > v) r -= unit;
  return fmt::format("{:.3g}", r);
}

// A thickness named as one that would go in whole is tried at most this
// many times (lowered by kStepDown after each that does not), by growing
// its layers, and of those whose layers go in whole at most kWholeCalls by
// the whole call; it goes in whole when every layer node lies within
// kWholeShortfall of it of a whole number of layers below the envelope.
constexpr int kWholeTries = 5;
constexpr int kWholeCalls = 2;
constexpr double kStepDown = 0.8;
constexpr double kWholeShortfall = 0.1;

// The depth below the envelope (its front, its facets on `grid`) of every
// node the layers of `front` made (the inner nodes of its HEX8 and PENTA6
// cells, each once): the distance to the nearest envelope facet, exact up
// to `cap` (a node deeper than that gets a depth above it).
std::vector<double> layer_node_depths(const Front& envelope, const UniformGrid& grid, const Front& front, double cap) {
  std::vector<char> seen(front.positions.size(), 0);
  std::vector<double> out;
  auto measure = [&](std::uint32_t v) {
    if (!front.fresh[v] || seen[v]) return;
    seen[v] = 1;
    const P3& p = front.positions[v];
    double best = kInf;
    // Widened until a facet lies within the box searched (then none
    // outside it is nearer), or up to the cap.
    for (double r = std::fmin(grid.h, cap);; r = std::fmin(2 * r, cap)) {
      grid.for_each_near(p, r, [&](std::uint32_t k) {
        best = std::fmin(best, point_facet_distance(envelope, p, envelope.facets[k]));
      });
      if (best <= r || !(r < cap)) break;
    }
    out.push_back(best);
  };
  for (const Hex& h : front.hexes)
    for (int i = 0; i < 4; ++i) measure(h[i]);
  for (const Prism& p : front.prisms)
    for (int i = 0; i < 3; ++i) measure(p[i]);
  return out;
}

// A void thinner than this many mean edges of the surface around it is
// too thin for the core.
constexpr double kThinVoid = 0.05;

// No cell returned has a smallest dihedral angle below this, in degrees.
constexpr double kSliverBelow = 1.0;

// The first core cell whose smallest dihedral angle is below kSliverBelow,
// described: the core breaks such cells up where it can but leaves the
// rest to its caller, which can take a layer back and try a core of
// another shape before refusing.
std::optional<std::string> sliver_core_cell(const CoreCells& cells) {
  for (const auto& t : cells.tets) {
    const double a = tet::min_dihedral(cells.points, t);
    if (a >= kSliverBelow) continue;
    P3 c{0, 0, 0};
    for (std::uint32_t v : t)
      for (int i = 0; i < 3; ++i) c[i] += cells.points[v][i] / 4;
    return fmt::format(
        "a cell of the core around ({}, {}, {}) keeps a smallest dihedral angle of {} degrees, below the {} degree "
        "the mesher returns, after every improvement it tries",
        Num{c[0]}, Num{c[1]}, Num{c[2]}, tet::scientific_beside(a, kSliverBelow, 2), Num{kSliverBelow});
  }
  return std::nullopt;
}

// The core's messages speak of "the envelope" and some advise what to do
// with it. Once a layer went in, the core's envelope is the inner surface
// the layers left (its facets numbered in the core's order), which the
// user never made and cannot orient, weld, split or invert: every mention
// says so, without that advice.
std::string as_inner_surface(std::string why) {
  static constexpr std::string_view kAdvice[] = {
      " — orient the surface consistently (see orient()) or remove the overlap",
      " — weld them with merge_nodes() first",
      " — the parts that touch along this edge must not share its nodes: give each part its own nodes there, or mesh "
      "the parts separately",
      " — use invert() on the surface. An internal cavity, on the other hand, is meant to have inward normals: only "
      "the total must be positive."};
  for (const std::string_view a : kAdvice)
    if (const auto p = why.find(a); p != std::string::npos) why.erase(p, a.size());
  // Longer phrases first, each occurrence rewritten once.
  static constexpr std::pair<std::string_view, std::string_view> kWords[] = {
      {"so the envelope is not closed", "so that surface is not closed"},
      {"of the envelope", "of the layers' inner surface (the mesher's own facets, not the envelope's)"},
      {"the envelope's", "the layers' inner surface's"},
      {"the envelope", "the layers' inner surface"},
      {"an envelope facet", "a facet of the layers' inner surface"},
      {"envelope facet", "facet of the layers' inner surface"},
      {"envelope nodes", "nodes of the layers' inner surface"}};
  std::string out;
  for (std::size_t i = 0; i < why.size();) {
    bool replaced = false;
    for (const auto& [from, to] : kWords)
      if (why.compare(i, from.size(), from) == 0) {
        out += to;
        i += from.size();
        replaced = true;
        break;
      }
    if (!replaced) out += why[i++];
  }
  return out;
}

}  // namespace

Result<Mesh> pave_volume_with_core(const Mesh& envelope, std::size_t layers_asked, std::optional<double> thickness,
                                   std::optional<double> size, const Cancel& probe, CoreMesher core,
                                   CoreSizeCheck check_size, CoreSurfaceCheck check_surface) {
  const StickyCancel cancel(probe);
  // Polled by the layers' inner loops, which take no probe of their own.
  const CancelScope scope(cancel);
  if (layers_asked == 0)
    return fail("{}: layers must be at least 1; for an all-tetrahedron mesh use triangulate_volume", kName);
  if (thickness && !(*thickness > 0)) return fail("{}: thickness must be > 0, got {}", kName, Num{*thickness});
  if (thickness && !std::isfinite(*thickness))
    return fail("{}: thickness must be a finite number, got {}", kName, Num{*thickness});
  // The core's size is checked here, before anything else is done, so that
  // a bad value is reported even when the layers leave no core to mesh.
  if (size && !(*size > 0)) return fail("{}: size must be > 0, got {}", kName, Num{*size});
  if (size && !std::isfinite(*size)) return fail("{}: size must be a finite length, got {}", kName, Num{*size});
  const CoordsHandle coords = ROR_TRY(envelope.coords());
  const Shell shell = ROR_TRY(Shell::extract(envelope, kName));
  const Front whole = Front::from_shell(shell);
  // Every layer makes at least one cell per envelope facet: a count of
  // layers whose cells cannot be held is refused before any is grown.
  ROR_TRY(check_count_fits(kName, "layers", layers_asked,
                           static_cast<double>(layers_asked) * static_cast<double>(whole.facets.size()),
                           bytes_per_cell()));
  const double volume = whole.volume();
  // Finite coordinates can still overflow the volume (near 1e100 and up):
  // that is not a question of orientation, and nothing after it would hold.
  if (!std::isfinite(volume))
    return fail("{}: the volume the envelope encloses is not a finite number ({}); its coordinates are too large for "
                "the arithmetic",
                kName, Num{volume});
  if (const double v = volume; !(v > 0))
    return fail(
        "{}: the envelope encloses a signed volume of {}, so its normals point into the material rather than out of "
        "it. Run `invert` on it.",
        kName, tet::scientific(v, 3));
  // A size whose core could not be held is refused before any layer is
  // grown: the core would refuse it, after each layer taken back, and the
  // layers can only shrink the volume by a fraction.
  if (size && check_size) ROR_TRY(check_size(volume, *size));
  const std::vector<Facet>& envelope_facets = whole.facets;
  // What the core made of each cavity it was handed, for the attempts
  // after the first (and the trials of a thickness to name): the same
  // cavity (the same points bit for bit, node ids and triangles) gets the
  // same cells or the same refusal, and a core can cost seconds to fail.
  // The envelope alone, tried between layered cores, is one cavity
  // whatever the thickness or the slides of the attempt that tries it.
  // The cavities and cells kept are bounded in size like the growths
  // below; past that, a cavity is handed to the core again.
  std::vector<std::pair<CoreEnvelope, Result<CoreCells>>> core_memo;
  std::size_t core_memo_bytes = 0;
  constexpr std::size_t kCoreMemoBytes = std::size_t(256) << 20;
  auto same_cavity = [](const CoreEnvelope& a, const CoreEnvelope& b) {
    auto same_bytes = [](const auto& x, const auto& y) {
      return x.size() == y.size() && (x.empty() || std::memcmp(x.data(), y.data(), x.size() * sizeof(x[0])) == 0);
    };
    return a.is_envelope == b.is_envelope && a.checked == b.checked && same_bytes(a.points, b.points) &&
           same_bytes(a.nodes, b.nodes) && same_bytes(a.facets, b.facets);
  };

  // Each growth of the envelope's layers made in the call, by its count of
  // layers, thickness and slides: growth from the envelope is a function
  // of those alone, and the same growth is asked again (a thickness tried
  // before it is named is grown first alone, then by the call made at it;
  // the thickness a growth was refitted to can be the first one tried).
  // Growths that failed are not kept. The fronts kept are bounded in
  // size; past that, growths are made again.
  struct Growth {
    std::size_t layers = 0;
    double thickness = 0;
    Slides slides = Slides::OwnSides;
    Front front;
    std::size_t grown = 0;
    std::vector<LayerDepth> depths;
    std::vector<std::string> warnings;
    BodyGaps body;
    bool slid_unevenly = false;
  };
  std::vector<Growth> growth_memo;
  auto growth_bytes = [](const Front& f) {
    return f.positions.size() * (sizeof(P3) + sizeof(NodeId) + sizeof(char) + sizeof(Pin)) +
           f.hexes.size() * sizeof(Hex) + f.prisms.size() * sizeof(Prism) + f.facets.size() * sizeof(Facet);
  };
  std::size_t growth_memo_bytes = 0;
  // Each layer grown in the call: growths with other counts of layers or
  // stopped short grow the same first layers again.
  LayerMemo layer_memo;
  constexpr std::size_t kGrowthMemoBytes = std::size_t(256) << 20;
  // The work of the call, counted in growths of layers and cores handed a
  // cavity (those answered from the memos are free): the attempts with
  // fewer layers asked that follow a call's own attempt may spend no more
  // than it did (`work_limit`, set while they run). Counts, not processor
  // time, so the mesh is the same on any machine.
  std::size_t work = 0;
  std::optional<std::size_t> work_limit;
  bool work_spent = false;
  auto spend = [&]() -> Status {
    if (work_limit && work >= *work_limit) {
      work_spent = true;
      return fail("{}: the attempts with fewer layers asked spent the work of the call's own attempt", kName);
    }
    ++work;
    return ok();
  };
  // grow_layers on a fresh front from the envelope, its outputs written
  // where given (warnings appended), as grow_layers writes them.
  auto grow = [&](Front& front, std::size_t layers, double thickness, std::vector<LayerDepth>* depths,
                  std::vector<std::string>* warnings, BodyGaps* body, Slides slides, bool* slid_unevenly,
                  bool stop_short = false) -> Result<std::size_t> {
    auto same = [&](const Growth& g, Slides s) {
      return g.layers == layers && std::memcmp(&g.thickness, &thickness, sizeof thickness) == 0 && g.slides == s;
    };
    // The growth given to the caller, as grow_layers leaves its outputs.
    auto hand = [&](Growth g) {
      front = std::move(g.front);
      if (depths) *depths = std::move(g.depths);
      if (warnings) warnings->insert(warnings->end(), g.warnings.begin(), g.warnings.end());
      if (body) *body = g.body;
      if (slid_unevenly && g.slid_unevenly) *slid_unevenly = true;
      return g.grown;
    };
    auto it = std::find_if(growth_memo.begin(), growth_memo.end(), [&](const Growth& g) { return same(g, slides); });
    // A growth by the nodes' own sides that slid none of them otherwise
    // than the even slides would have is the even growth, node for node:
    // it is given for the even slides as if grown again (counted as work
    // and kept as such, so that the call's work and what it keeps are the
    // same either way).
    if (it == growth_memo.end() && slides == Slides::Even && !stop_short) {
      const auto own = std::find_if(growth_memo.begin(), growth_memo.end(), [&](const Growth& g) {
        return same(g, Slides::OwnSides) && !g.slid_unevenly;
      });
      if (own != growth_memo.end()) {
        if (layers > 0) ROR_TRY(spend());
        Growth g = *own;
        g.slides = Slides::Even;
        const std::size_t bytes = growth_bytes(g.front);
        if (growth_memo_bytes + bytes > kGrowthMemoBytes) return hand(std::move(g));
        growth_memo_bytes += bytes;
        growth_memo.push_back(std::move(g));
        it = growth_memo.end() - 1;
      }
    }
    if (it == growth_memo.end()) {
      if (layers > 0) ROR_TRY(spend());
      Growth g;
      g.layers = layers;
      g.thickness = thickness;
      g.slides = slides;
      g.front = Front::from_shell(shell);
      // With `stop_short`, the growth may stop at the first layer kept
      // short (only whether every layer goes in at the thickness is
      // asked); such a growth is not kept.
      bool stopped_short = false;
      Result<std::size_t> grown = grow_layers(g.front, layers, thickness, cancel, &g.depths, &g.warnings, &g.body,
                                              slides, &g.slid_unevenly, stop_short ? &stopped_short : nullptr,
                                              &layer_memo);
      // A growth whose untangling or smoothing Ctrl-C stopped is no growth
      // to keep.
      ROR_TRY(cancel.check());
      if (!grown.ok()) {
        // As grow_layers leaves them on a failure: the warnings said so far
        // and the slides flagged.
        if (warnings) warnings->insert(warnings->end(), g.warnings.begin(), g.warnings.end());
        if (slid_unevenly && g.slid_unevenly) *slid_unevenly = true;
        return grown;
      }
      g.grown = grown.value();
      const std::size_t bytes = growth_bytes(g.front);
      if (stopped_short || growth_memo_bytes + bytes > kGrowthMemoBytes) return hand(std::move(g));
      growth_memo_bytes += bytes;
      growth_memo.push_back(std::move(g));
      it = growth_memo.end() - 1;
    }
    return hand(*it);
  };

  // The thickness a call asks (the mean edge when none is given), and how
  // the warnings name it.
  auto asked_of = [&](const std::optional<double> thick) { return thick ? *thick : whole.mean_edge(); };
  auto asked_text = [&](const std::optional<double> thick) {
    return thick ? fmt::format("{}", Num{asked_of(thick)})
                 : fmt::format("{} (the default: the mean edge length of the envelope)", Num{asked_of(thick)});
  };

  // The whole call at a thickness (the default when none), up to the mesh
  // it would return and the warnings it would say: what the call does, and
  // what it does again to try a thickness before naming it.
  // With `whole_only`, only whether it keeps every layer asked at that
  // thickness matters: where it cannot, it is given up as soon as that is
  // decided, with an error.
  auto pave = [&](const std::optional<double> thick, const bool whole_only) -> Result<Paved> {
  // The thickness asked, and the one the layers are grown at (lowered once
  // to fit the narrowest gap when the layers asked leave a void too thin
  // for the core).
  const double asked_step = asked_of(thick);
  // The envelope alone is known not to fill (found by an earlier attempt
  // with more layers).
  bool envelope_known_failed = false;

  // Whether a growth of the last attempt slid its nodes otherwise than
  // the even slides would have.
  bool slid_unevenly = false;
  // One attempt at `layers` layers, its warnings collected in its lines.
  auto attempt = [&](const std::size_t layers, const Slides slides, const Bail bail) -> Result<Attempt> {
  slid_unevenly = false;
  Attempt out;
  Front& front = out.front;
  std::vector<std::string>& lines = out.lines;
  auto say = [&lines](std::string line) { lines.push_back(std::move(line)); };
  double step = asked_step;
  bool refitted = false;

  // The layers, the pyramids on the inner quadrangles and the core. A
  // pyramid that would be inverted (a quadrangle the layers warped) or a
  // void the core cannot fill sends the growth back to one layer fewer,
  // which is said on standard error; with no layer left the call fails.
  //
  // Nothing is appended before the core has succeeded. Until then the new
  // nodes are named, in the core's messages, by the ids they will get:
  // the layers' nodes in ascending local number (those welding merged away
  // included: no cell uses them), then the apexes, then the core's nodes.
  Caps& caps = out.caps;
  std::vector<std::uint32_t>& fresh_rank = out.fresh_rank;
  std::uint32_t& fresh_count = out.fresh_count;
  std::vector<std::uint32_t>& origin = out.origin;  // per cavity point: front node or apex
  CoreCells& cells = out.cells;
  auto id_from = [&](NodeId first) {
    return [&front, &fresh_rank, first, &fresh_count](std::uint32_t v) -> NodeId {
      if (v & kApex) return first + fresh_count + (v & ~kApex);
      return front.fresh[v] ? first + fresh_rank[v] : front.ids[v];
    };
  };
  // How deep the layers of the last growth went, and the narrowest gap
  // between the walls the layers grow from (of the envelope: a later
  // layer's gap widened by the layers under it), over every growth.
  std::vector<LayerDepth> depths;
  double narrowest = kInf, least_room = kInf;
  const std::string asked = asked_text(thick);
  // A thickness that leaves, across the narrowest gap, half of it to the
  // core once every layer asked went in from both sides, and that no room
  // of the first layer caps when every layer asked takes its share of it
  // (rounded down).
  auto fit_value = [&] { return std::fmin(narrowest / (4.0 * double(layers)), least_room / double(layers)); };
  auto fitting = [&] { return round_down(fit_value()); };
  // The cap named: the body's narrowest gap, or the facets beside its
  // convex edges, which narrow as a layer goes in.
  auto cap = [&] {
    return std::isfinite(narrowest)
               ? fmt::format("the front faces another part of itself across as little as {}, and a layer takes at "
                             "most {} of the gap ahead of it",
                             digits_beside(narrowest, step), Num{kRoomFraction})
               : std::string("the facets beside the edges where the front turns narrow as a layer goes in");
  };
  // Why the layers stopped short for lack of room, or how thin a void
  // they leave; empty when the thickness that fits the gaps is no thinner
  // than the one grown. (No thickness is named here: the one the call's
  // closing warning names is tried first.)
  auto room_note = [&](const std::vector<LayerDepth>& ds) -> std::string {
    double least = kInf;
    bool capped = false;
    for (const LayerDepth& d : ds)
      if (d.room) {
        capped = true;
        least = std::fmin(least, d.least);
      }
    if (!capped) {
      if (!(std::strtod(fitting().c_str(), nullptr) < step)) return {};
      if (!std::isfinite(narrowest)) return fmt::format("the layers were asked {} thick, and {}", asked, cap());
      return fmt::format("the layers were asked {} thick, where the walls they grow from are as little as {} apart",
                         asked, digits_beside(narrowest, step));
    }
    return fmt::format("the layers were asked {} thick, but {}, so they went in as thin as {} (the shallowest layer "
                       "node)",
                       asked, cap(), digits_beside(least, step));
  };
  // A layer taken back is said as the count of layers the mesh has once
  // the attempt ends with that count; where it ends with another (fewer
  // layers went in on the next growth, or the layers were grown again
  // thinner), as a try taken back (`told`: the line, the count it
  // states and its wording as a try).
  struct Told {
    std::size_t line;
    std::size_t count;
    std::string as_try;
  };
  std::vector<Told> told;
  auto fewer = [&](std::size_t grown, std::string_view why) {
    const std::string note = room_note(depths);
    const std::string tail = note.empty() ? "" : " — " + note;
    say(fmt::format("{}: warning — {} after layer {}, so the mesh has {} layer(s) instead of {}{}", kName, why, grown,
                    grown - 1, layers, tail));
    told.push_back({lines.size() - 1, grown - 1,
                    fmt::format("{}: warning — {} after layer {}, and that try was taken back{}", kName, why, grown,
                                tail)});
  };
  // The warnings of the growth the attempt ends with (those of growths it
  // gave up, for fewer layers or thinner ones, describe no mesh it
  // returns).
  std::vector<std::string> growth_lines;
  // "it was … thick", with the narrowest gap where a thickness that fits
  // it is thinner.
  auto was = [&] {
    return std::isfinite(narrowest) && std::strtod(fitting().c_str(), nullptr) < step
               ? fmt::format("it was {} thick, and the walls the layers grow from are as little as {} apart", Num{step},
                             digits_beside(narrowest, step))
               : fmt::format("it was {} thick", Num{step});
  };
  std::size_t core_failures = 0;
  // What stopped the layers, said when the envelope alone cannot be filled
  // either; the envelope is being tried before more layers (`resume`).
  std::string layer_refusal;
  bool probing = false, envelope_failed = false;
  std::size_t resume = 0;
  std::size_t& core_grown = out.core_grown;  // the layers under the core kept
  // Once the layers are grown again thinner, or fewer are wanted, or
  // fewer went in than asked (and are then grown again thinner or kept
  // fewer), the attempt cannot end with every layer asked at the
  // thickness asked.
  auto given_up = [&] {
    Attempt b;
    b.bailed = true;
    return b;
  };
  auto may_bail = [&] { return bail == Bail::Always || (bail == Bail::OnceUneven && slid_unevenly); };
  for (std::size_t want = layers;;) {
    ROR_TRY(cancel.check());
    if ((refitted || want < layers) && may_bail()) return given_up();
    BodyGaps body;
    growth_lines.clear();
    const std::size_t grown =
        ROR_TRY(grow(front, want, step, &depths, &growth_lines, &body, slides, &slid_unevenly));
    if (grown < layers && may_bail()) return given_up();
    // The body's own narrowest gap, as the first layer measured it on the
    // envelope (also where it was not kept).
    narrowest = std::fmin(narrowest, body.narrowest);
    least_room = std::fmin(least_room, body.least_room);
    // Fewer layers than asked went in, the room holding them short: they
    // are grown again, once, thin enough for all of them to fit.
    if (!refitted && grown < want && want == layers && !front.facets.empty() && std::isfinite(fit_value())) {
      const double fit = std::strtod(fitting().c_str(), nullptr);
      if (fit > 0 && fit < step) {
        say(fmt::format("{}: warning — a try at the thickness asked kept {} of the {} layer(s): {}. The layers are "
                        "grown {} thick instead.",
                        kName, grown, layers, room_note(depths), fitting()));
        refitted = true;
        step = fit;
        continue;
      }
    }
    // Layers the room capped leave the core a tenth of the gaps they faced;
    // where that is on average below a twentieth of the facets around them,
    // the core leaves slivers, and finding so costs seconds: the layers are
    // grown again, once, at the thickness that fits before the core is
    // asked. (A narrow spot alone does not thin every layer: the core is
    // tried, and only if it fails are they grown again.)
    if (!refitted && grown > 0 && std::isfinite(fit_value())) {
      double void_left = kInf;
      for (std::size_t i = 0; i < grown && i < depths.size(); ++i)
        if (depths[i].room) void_left = std::fmin(void_left, (1 - 2 * kRoomFraction) * depths[i].capped_gap);
      const double fit = std::strtod(fitting().c_str(), nullptr);
      if (void_left < kThinVoid * front.mean_edge() && fit > 0 && fit < step) {
        say(fmt::format("{}: warning — the layers would leave the core a void {} thin on average where the room "
                        "caps them, under facets {} long on average: {}. The layers are grown {} thick instead.",
                        kName, digits_beside(void_left, step), digits_beside(front.mean_edge(), step),
                        room_note(depths), fitting()));
        refitted = true;
        step = fit;
        continue;
      }
    }
    core_grown = grown;
    caps = front.cap();
    auto position = [&](std::uint32_t v) -> const P3& { return v & kApex ? caps.apexes[v & ~kApex] : front.positions[v]; };
    const Pyramid* bad = nullptr;
    for (const Pyramid& p : caps.pyramids) {
      std::array<P3, 5> x;
      for (int i = 0; i < 5; ++i) x[i] = position(p[i]);
      if (!corners_positive(std::span<const P3>(x.data(), 5))) {
        bad = &p;
        break;
      }
    }
    if (bad) {
      if (grown == 0) {
        const P3& a = position((*bad)[0]);
        return fail(
            "{}: the quadrangle of the envelope at ({}, {}, {}) is too warped to carry the pyramid that joins it to "
            "the tetrahedral core — cut it into two TRI3 facets or flatten it",
            kName, Num{a[0]}, Num{a[1]}, Num{a[2]});
      }
      fewer(grown, "a quadrangle of the inner surface is too warped to carry a pyramid");
      want = grown - 1;
      continue;
    }

    fresh_rank.assign(front.positions.size(), kNone);
    fresh_count = 0;
    for (std::size_t v = 0; v < front.positions.size(); ++v)
      if (front.fresh[v]) fresh_rank[v] = fresh_count++;
    const auto apex_count = static_cast<std::uint32_t>(caps.apexes.size());
    origin.clear();
    cells = CoreCells{};
    if (caps.core.empty()) break;
    // The envelope alone, known not to fill: what stopped the layers is said.
    if (grown == 0 && envelope_failed) return fail("{}", layer_refusal);
    CoreEnvelope cavity;
    cavity.is_envelope = grown == 0;
    const auto provisional = id_from(static_cast<NodeId>(coords.read()->capacity()));
    std::vector<std::uint32_t> local(front.positions.size(), kNone), local_apex(apex_count, kNone);
    for (const CoreTri& t : caps.core) {
      std::array<std::uint32_t, 3> f;
      for (int i = 0; i < 3; ++i) {
        const std::uint32_t v = t[i];
        std::uint32_t& slot = (v & kApex) ? local_apex[v & ~kApex] : local[v];
        if (slot == kNone) {
          slot = static_cast<std::uint32_t>(cavity.points.size());
          cavity.points.push_back((v & kApex) ? caps.apexes[v & ~kApex] : front.positions[v]);
          cavity.nodes.push_back(provisional(v));
          origin.push_back(v);
        }
        f[i] = slot;
      }
      cavity.facets.push_back(f);
    }
    // An inner surface of the layers that is unusable as it stands (two
    // sides of a thin wall that passed through each other) is taken back
    // at the cost of the surface checks alone, not counted as a core that
    // failed.
    bool surface_refused = false;
    Result<CoreCells> filled = CoreCells{};
    if (grown > 0 && check_surface) {
      if (Status st = check_surface(cavity, cancel); !st.ok()) {
        surface_refused = true;
        filled = std::move(st).error();
      } else {
        cavity.checked = true;
      }
    }
    if (!surface_refused) {
      const auto it = std::find_if(core_memo.begin(), core_memo.end(),
                                   [&](const auto& e) { return same_cavity(e.first, cavity); });
      if (it != core_memo.end()) {
        filled = it->second;
      } else {
        ROR_TRY(spend());
        CoreEnvelope key = cavity;
        filled = core(std::move(cavity), size, cancel);
        std::size_t bytes = key.points.size() * sizeof(P3) + key.nodes.size() * sizeof(NodeId) +
                            key.facets.size() * sizeof(key.facets[0]);
        if (filled.ok())
          bytes += filled.value().points.size() * sizeof(P3) + filled.value().tets.size() * sizeof(filled.value().tets[0]);
        if ((filled.ok() || filled.error().kind() != ErrorKind::Interrupted) &&
            core_memo_bytes + bytes <= kCoreMemoBytes) {
          core_memo_bytes += bytes;
          core_memo.emplace_back(std::move(key), filled);
        }
      }
    }
    std::string why;
    bool filled_with_sliver = false;
    if (filled.ok()) {
      cells = std::move(filled).value();
      // Layer nodes that converged, or apexes of facing pyramids, can sit
      // far closer together than the cells around them are long.
      const auto placed = [&](std::uint32_t i) {
        return i >= origin.size() || (origin[i] & kApex) != 0 || front.fresh[origin[i]];
      };
      auto poor = short_core_edge(cells, placed);
      if (!poor) {
        poor = sliver_core_cell(cells);
        if (poor) filled_with_sliver = true;
      }
      if (!poor && probing) {
        // The envelope alone can be filled: the layers are tried again.
        probing = false;
        want = resume;
        continue;
      }
      if (!poor) break;
      why = *poor;
      cells = CoreCells{};
    } else {
      // An interruption stays an interruption; anything else is reported
      // as the core's failure once no layer is left to take back.
      if (filled.error().kind() == ErrorKind::Interrupted) return std::move(filled).error();
      why = filled.error().display();
      // The core is named by what it does here, not by the operation
      // whose kernel it is.
      if (constexpr std::string_view kCoreName = "triangulate_volume: "; why.starts_with(kCoreName))
        why.erase(0, kCoreName.size());
      if (grown > 0) why = as_inner_surface(std::move(why));
    }
    // Layers that stopped short for lack of room leave the core at most a
    // tenth of the gaps they face, and thick layers little more; where the
    // core cannot fill what they leave, the layers are grown again, once,
    // thin enough to leave it half of the narrowest gap, and that is said.
    if (grown > 0 && !refitted && std::isfinite(fit_value())) {
      const double fit = std::strtod(fitting().c_str(), nullptr);
      if (fit > 0 && fit < step) {
        say(fmt::format("{}: warning — the tetrahedral core could not fill the void left ({}) after layer {}: "
                        "{}. The layers are grown {} thick instead.",
                        kName, why, grown, room_note(depths), fitting()));
        refitted = true;
        step = fit;
        probing = false;
        want = layers;
        continue;
      }
    }
    if (grown == 0 && probing) {
      // The envelope alone cannot be filled either: one count of layers
      // fewer is tried last (its inner surface may avoid the spot).
      probing = false;
      envelope_failed = envelope_known_failed = true;
      want = resume;
      continue;
    }
    if (grown == 0)
      return fail(
          "{}: no layer could be kept, and the envelope itself could not be filled with tetrahedra ({}). Try a thinner "
          "layer ({}): its inner surface may avoid the spot the core cannot fill. Or refine the envelope "
          "around that spot, or fill the envelope with tetrahedra alone: triangulate_volume(envelope, "
          "allow_surface_nodes=True).",
          kName, why, was());
    const bool failed = !filled_with_sliver && !surface_refused;
    if (failed && envelope_failed) return fail("{}", layer_refusal);
    const bool counted = failed && ++core_failures > kCoreRetries;
    // The retries spent, the first layer alone is tried last, then the
    // envelope itself.
    const std::size_t next = counted ? (grown > 1 ? 1 : 0) : grown - 1;
    if (failed && next > 0 && layer_refusal.empty()) {
      // Before more layered cores (each can cost seconds to fail), the
      // envelope alone is tried once: when it cannot be filled either, one
      // count of layers fewer is the last try before the call is refused
      // for what stopped the layers.
      layer_refusal = fmt::format(
          "{}: {} layer(s) went in cleanly but the void they leave could not be filled with tetrahedra ({}). Try a "
          "thinner layer ({}), or refine the envelope around that spot.",
          kName, grown, why, was());
      fewer(grown, fmt::format("the tetrahedral core could not fill the void left ({})", why));
      // An earlier attempt with more layers found the envelope alone
      // unfillable: it is not tried again.
      if (envelope_known_failed) {
        envelope_failed = true;
        want = next;
        continue;
      }
      probing = true;
      resume = next;
      want = 0;
      continue;
    }
    if (counted) {
      fewer(grown, fmt::format("the tetrahedral core could not fill the void left ({})", why));
      want = next;
      continue;
    }
    fewer(grown, surface_refused
                     ? fmt::format("the inner surface the layers leave is no closed surface the core could fill ({})", why)
                     : fmt::format("the tetrahedral core could not fill the void left ({})", why));
    want = grown - 1;
  }
  // The layers kept that are not the thickness they were grown at
  // everywhere, described for the call's closing warning.
  out.step = step;
  out.refitted = refitted;
  out.narrowest = narrowest;
  out.least_room = least_room;
  for (std::size_t i = 0; i < depths.size() && i < core_grown; ++i) {
    const LayerDepth& d = depths[i];
    if (d.short_cells == 0) continue;
    out.short_layers += fmt::format("{}layer {} has {} of its {} cells thinner, {} deep on average and {} at its "
                                    "shallowest node",
                                    out.short_layers.empty() ? "" : "; ", i + 1, d.short_cells, d.cells,
                                    digits_beside(d.mean, step), digits_beside(d.least, step));
    out.room = out.room || d.room;
    out.steps = out.steps || d.steps;
  }
  for (const Told& t : told)
    if (t.count != core_grown) lines[t.line] = t.as_try;
  lines.insert(lines.end(), growth_lines.begin(), growth_lines.end());
  return out;
  };

  // Fewer layers never keep more than more layers asked: an attempt that
  // does not keep every layer asked is set against the mesh one layer
  // fewer asked would give, and the one with more layer cells is kept
  // (the attempt with more layers on a tie). Each attempt's warnings are
  // said, the first one's and, when another is kept, that one's after a
  // line saying why.
  auto layer_cells = [](const Result<Attempt>& a) -> std::ptrdiff_t {
    return a.ok() ? std::ptrdiff_t(a.value().front.hexes.size() + a.value().front.prisms.size()) : -1;
  };
  // An attempt whose nodes slid by their own sides' shares that keeps
  // fewer layers than asked, or grew them again thinner, is set against
  // the attempt whose nodes all slide by the mean edge's share (where the
  // first stopped short because the core failed on the inner surface it
  // left, or a layer would have passed through itself, the even slides
  // may keep more): the one with more layer cells is kept, the thicker
  // on a tie, the first on a tie of both. (Where every growth slid its
  // nodes evenly, the even attempt is the first, node for node.)
  auto best_attempt = [&](const std::size_t k) -> Result<Attempt> {
    const bool whole_k = whole_only && k == layers_asked;
    Result<Attempt> own = attempt(k, Slides::OwnSides, whole_k ? Bail::OnceUneven : Bail::Never);
    if (!own.ok() && own.error().kind() == ErrorKind::Interrupted) return own;
    // (A given-up attempt slid unevenly and keeps no layer here.)
    if (!slid_unevenly || (own.ok() && own.value().core_grown == k && !own.value().refitted)) return own;
    Result<Attempt> even = attempt(k, Slides::Even, whole_k ? Bail::Always : Bail::Never);
    if (!even.ok() && even.error().kind() == ErrorKind::Interrupted) return even;
    if (whole_k) {
      // Both cannot keep every layer at the thickness: neither can the one
      // kept.
      if (even.ok() && even.value().bailed) return even;
      if (own.ok() && own.value().bailed) {
        // A failed even attempt gives way to the first, which cannot.
        if (!even.ok()) return own;
        // Else which is kept depends on the first's layer cells: it is
        // made whole.
        own = attempt(k, Slides::OwnSides, Bail::Never);
        if (!own.ok() && own.error().kind() == ErrorKind::Interrupted) return own;
      }
    }
    const bool thicker = even.ok() && own.ok() && even.value().step > own.value().step;
    if (layer_cells(even) > layer_cells(own) || (layer_cells(even) == layer_cells(own) && thicker)) return even;
    return own;
  };
  const std::size_t work_before = work;
  Result<Attempt> first = best_attempt(layers_asked);
  if (!first.ok() && first.error().kind() == ErrorKind::Interrupted) return std::move(first).error();
  // Only a first attempt that keeps every layer at the thickness asked is
  // returned keeping them (attempts with fewer layers asked keep fewer):
  // where it does not, the call does not.
  if (whole_only && !(first.ok() && !first.value().bailed && first.value().core_grown == layers_asked &&
                      !first.value().refitted))
    return fail("{}: not every layer went in at {}", kName, Num{asked_step});
  std::optional<Result<Attempt>> other;
  std::size_t other_layers = 0;
  // The count of layers asked at which the attempts with fewer were
  // stopped for their work (0: not stopped).
  std::size_t stopped_at = 0;
  {
    std::size_t k = layers_asked;
    std::ptrdiff_t best = layer_cells(first);
    bool full = first.ok() && first.value().core_grown == k;
    // k layers hold at most a cell per facet each: once the best mesh holds
    // as many as k − 1 layers could, no fewer layers asked can replace it
    // (only more layer cells do), and those attempts are not made.
    auto could_beat = [&](std::size_t fewer) {
      return best < static_cast<std::ptrdiff_t>(fewer * envelope_facets.size());
    };
    // The attempts with fewer layers asked spend at most half the work of
    // the call's own attempt (rounded up): each is a whole call, and where
    // the core refuses the cavities every one of them costs about as much
    // as the first, which keeps a refused call within a small multiple of
    // one attempt.
    work_limit = work + (work - work_before + 1) / 2;
    work_spent = false;
    while (!full && k > 1 && could_beat(k - 1)) {
      --k;
      Result<Attempt> a = best_attempt(k);
      if (!a.ok() && a.error().kind() == ErrorKind::Interrupted) {
        work_limit.reset();
        return std::move(a).error();
      }
      if (work_spent) break;
      full = a.ok() && a.value().core_grown == k;
      if (layer_cells(a) > best) {
        best = layer_cells(a);
        other.emplace(std::move(a));
        other_layers = k;
      }
    }
    work_limit.reset();
    if (work_spent) stopped_at = k;
  }
  Paved out;
  // The first attempt's warnings only where its mesh is the one returned.
  if (first.ok() && !other) out.lines = first.value().lines;
  if (stopped_at > 0 && (first.ok() || other))
    out.lines.push_back(fmt::format("{}: warning — the attempts with fewer layers asked, which could keep more layer "
                                    "cells, were stopped at {} layer(s) asked, having spent half the work of the "
                                    "call's own attempt (each is a whole call)",
                                    kName, stopped_at));
  if (other) {
    const std::string outcome =
        first.ok() ? fmt::format("kept {} layer(s) with {} layer cell(s)", first.value().core_grown, layer_cells(first))
                   : fmt::format("would be refused ({})", first.error().display());
    out.lines.push_back(fmt::format("{}: warning — with {} layer(s) asked the mesh {}; {} layer(s) asked keep {} "
                                    "layer(s) with {} layer cell(s), and that mesh is returned",
                                    kName, layers_asked, outcome, other_layers, other->value().core_grown,
                                    layer_cells(*other)));
    out.lines.insert(out.lines.end(), other->value().lines.begin(), other->value().lines.end());
  }
  if (!other && !first.ok()) return std::move(first).error();
  out.chosen = other ? std::move(*other).value() : std::move(first).value();
  return out;
  };

  // The whole mesh checked against the envelope before anything is added
  // to the Coords: no cell returned is inverted, the cells tile the
  // envelope's volume and their free faces are its facets.
  auto check_whole = [&](const Attempt& a) -> Status {
    const Front& front = a.front;
    const Caps& caps = a.caps;
    const CoreCells& cells = a.cells;
    const std::vector<std::uint32_t>& origin = a.origin;
    LayeredCells all;
    auto node = [](std::uint32_t v) {
      return v & kApex ? mesh_node(NodeKind::Apex, v & ~kApex) : mesh_node(NodeKind::Front, v);
    };
    for (const Hex& h : front.hexes) {
      std::array<MeshNode, 8> c;
      for (int i = 0; i < 8; ++i) c[i] = node(h[i]);
      all.hexes.push_back(c);
    }
    for (const Prism& p : front.prisms) {
      std::array<MeshNode, 6> c;
      for (int i = 0; i < 6; ++i) c[i] = node(p[i]);
      all.prisms.push_back(c);
    }
    for (const Pyramid& p : caps.pyramids) {
      std::array<MeshNode, 5> c;
      for (int i = 0; i < 5; ++i) c[i] = node(p[i]);
      all.pyramids.push_back(c);
    }
    for (const auto& t : cells.tets) {
      std::array<MeshNode, 4> c;
      for (int i = 0; i < 4; ++i)
        c[i] = t[i] < origin.size() ? node(origin[t[i]]) : mesh_node(NodeKind::Core, t[i]);
      all.tets.push_back(c);
    }
    auto position = [&](MeshNode v) -> P3 {
      const auto i = static_cast<std::uint32_t>(v);
      switch (static_cast<NodeKind>(v >> 32)) {
        case NodeKind::Front:
          return front.positions[i];
        case NodeKind::Apex:
          return caps.apexes[i];
        default:
          return cells.points[i];
      }
    };
    return check_layered(all, envelope_facets, volume, position);
  };

  // The envelope's facets on a grid, for the depth of layer nodes below it
  // (made when first needed).
  std::optional<FacetGrid> envelope_grid;
  // How the nodes of the layers of `front` lie against `layers` layers `v`
  // thick: each within kWholeShortfall of a whole number of steps (1 to
  // `layers`) below the envelope or not, and the shallowest and deepest.
  struct NodesBelow {
    std::size_t nodes = 0, off = 0;
    double shallowest = kInf, deepest = 0;
    bool whole(std::size_t layers) const {
      return nodes > 0 && off == 0 && deepest >= double(layers) - kWholeShortfall;
    }
  };
  auto nodes_below = [&](const Front& front, double v, std::size_t layers) {
    if (!envelope_grid) envelope_grid = whole.facet_grid();
    NodesBelow out;
    for (double d : layer_node_depths(whole, envelope_grid->grid, front, (double(layers) + 1) * v)) {
      const double t = d / v;
      ++out.nodes;
      out.off += !(std::fabs(t - std::clamp(std::round(t), 1.0, double(layers))) <= kWholeShortfall);
      out.shallowest = std::fmin(out.shallowest, d);
      out.deepest = std::fmax(out.deepest, t);
    }
    return out;
  };
  // Whether `layers` layers `v` thick go in whole when a call asks for
  // them: every layer kept on every facet, none grown again thinner nor
  // thinner in places, and every layer node within kWholeShortfall of a
  // whole number of steps below the envelope, the innermost `layers` deep.
  // The layers' growth alone is tried first (the call grows them the same
  // way, so where that falls short the call does too); then the call
  // itself, core and all, as a call given `v` makes it.
  // Gives kFails, kWhole, or kUntried where the layers' growth goes in
  // whole but the calls allowed are spent.
  enum Whole { kFails, kWhole, kUntried };
  auto goes_in_whole = [&](double v, std::size_t layers, int& calls) -> Result<Whole> {
    auto whole_at = [&](const Front& f, std::size_t grown, std::span<const LayerDepth> ds) {
      if (grown != layers || f.hexes.size() + f.prisms.size() != layers * envelope_facets.size()) return false;
      for (const LayerDepth& d : ds)
        if (d.short_cells > 0) return false;
      return nodes_below(f, v, layers).whole(layers);
    };
    {
      Front trial;
      std::vector<LayerDepth> ds;
      std::vector<std::string> unsaid;
      // (A growth stopped at a layer kept short cannot go in whole.)
      Result<std::size_t> grown = grow(trial, layers, v, &ds, &unsaid, nullptr, Slides::OwnSides, nullptr, true);
      if (!grown.ok()) {
        if (grown.error().kind() == ErrorKind::Interrupted) return std::move(grown).error();
        return kFails;
      }
      if (!whole_at(trial, grown.value(), ds)) return kFails;
    }
    // A whole call costs its cores: at most kWholeCalls of them are made.
    if (calls++ >= kWholeCalls) return kUntried;
    Result<Paved> again = pave(v, true);
    if (!again.ok()) {
      if (again.error().kind() == ErrorKind::Interrupted) return std::move(again).error();
      return kFails;
    }
    const Attempt& a = again.value().chosen;
    if (a.core_grown != layers || a.refitted || !a.short_layers.empty()) return kFails;
    if (a.front.hexes.empty() && a.front.prisms.empty() && a.caps.pyramids.empty() && a.cells.tets.empty())
      return kFails;
    if (!check_whole(a).ok()) return kFails;
    // The call's layers are those of the growth tried above; measured
    // again all the same.
    return whole_at(a.front, a.core_grown, {}) ? kWhole : kFails;
  };
  // The closing warning of a mesh `c` short of the layers asked.
  auto closing_warning = [&](const Attempt& c, std::optional<double> thick,
                             const NodesBelow& below) -> Result<std::string> {
    const double asked_step = asked_of(thick);
    const std::string asked = asked_text(thick);
    std::string what;
    if (!c.short_layers.empty()) {
      what = fmt::format("the layers are not {} thick everywhere: {}. {}",
                         c.refitted ? fmt::format("{}", Num{c.step}) : asked, c.short_layers,
                         c.room && c.steps ? "The room ahead capped them, and elsewhere a longer step would have "
                                             "turned cells inside out or made the layer's inner surface pass "
                                             "through itself"
                         : c.room          ? "The room ahead capped them"
                                           : "A longer step would have turned cells inside out or made the layer's "
                                             "inner surface pass through itself");
    } else if (c.core_grown == layers_asked && !c.refitted) {
      what = fmt::format("the layers are not {} thick everywhere: {} of the {} layer nodes lie more than {} of it "
                         "off a whole number of layers below the envelope",
                         asked, below.off, below.nodes, Num{kWholeShortfall});
    } else if (c.core_grown < layers_asked) {
      what = fmt::format("the mesh has {} of the {} layer(s) asked {} thick", c.core_grown, layers_asked, asked);
    } else {
      what = fmt::format("the {} layer(s) asked {} thick were grown {} thick", layers_asked, asked, Num{c.step});
    }
    // The body's narrowest gap, as the first layer measured it on the
    // envelope (as far as the layers asked could need: beyond that none).
    const std::string gap =
        std::isfinite(c.narrowest)
            ? fmt::format("The front faces another part of itself across as little as {}, and a layer takes at most "
                          "{} of the gap ahead of it",
                          digits_beside(c.narrowest, asked_step), Num{kRoomFraction})
            : fmt::format("The front faces no other part of itself within {} (the facets beside the edges where it "
                          "turns narrow as a layer goes in)",
                          digits_beside(double(layers_asked) * asked_step / kRoomFraction, asked_step));
    const double shallowest = below.shallowest;
    const std::string least =
        std::isfinite(shallowest)
            ? fmt::format("; the shallowest layer node lies {} below the envelope", digits_beside(shallowest, asked_step))
            : std::string();
    // The thickness named, where the room is what holds the layers short
    // (the layers asked would leave the core less than half of the
    // narrowest gap, or the first layer's room caps them): the one that
    // leaves it half and that no such room caps, tried as a call given it
    // would grow it, and lowered by kStepDown while it does not go in
    // whole. Where a core that fails or a longer step that would fail
    // holds them short, a thinner layer is no remedy the room tells of,
    // and none is tried.
    const double fit = std::fmin(c.narrowest / (4.0 * double(layers_asked)), c.least_room / double(layers_asked));
    double x = std::isfinite(fit) && fit < asked_step ? fit : 0.0;
    std::string named, tried;
    int calls = 0;
    bool spent = false;
    for (int k = 0; k < kWholeTries && x > 0 && std::isfinite(x); ++k) {
      const std::string text = round_down(x);
      const double v = std::strtod(text.c_str(), nullptr);
      if (!(v > 0) || !(v < asked_step)) break;
      const Whole w = ROR_TRY(goes_in_whole(v, layers_asked, calls));
      if (w == kWhole) named = text;
      spent = w == kUntried;
      if (w != kFails) break;
      tried += (tried.empty() ? "" : ", ") + text;
      x = kStepDown * v;
    }
    const std::string fits =
        !named.empty()
            ? fmt::format("; a thickness of {} would fit: given back, all {} layer(s) go in that thick", named,
                          layers_asked)
        : tried.empty() ? std::string()
                        : fmt::format("; no thickness tried ({}) keeps all {} layer(s) that thick{}, so none is named",
                                      tried, layers_asked,
                                      spent ? " (thinner ones were not tried: each costs a whole call)" : "");
    return fmt::format("{}: warning — {}. {}{}{}.", kName, what, gap, least, fits);
  };

  Paved paved = ROR_TRY(pave(thickness, false));
  {
    // Where the mesh falls short of the layers asked (fewer layers, grown
    // again thinner, or thinner than grown in places), one warning says so
    // with the body's narrowest gap, the shallowest layer node's depth and
    // a thickness that, given back, keeps every layer asked that thick.
    // (Layer nodes are measured against the envelope too: a node can lie
    // off its layer's depth where its cells are, on average, deep enough.)
    const Attempt& c = paved.chosen;
    const NodesBelow below = nodes_below(c.front, asked_of(thickness), layers_asked);
    if (c.core_grown < layers_asked || c.refitted || !c.short_layers.empty() ||
        (c.core_grown > 0 && (below.off > 0 || below.deepest < double(layers_asked) - kWholeShortfall)))
      paved.lines.push_back(ROR_TRY(closing_warning(c, thickness, below)));
  }
  for (const std::string& line : paved.lines) std::fputs((line + "\n").c_str(), stderr);
  Attempt& chosen = paved.chosen;
  Front& front = chosen.front;
  const Caps& caps = chosen.caps;
  const CoreCells& cells = chosen.cells;
  const std::vector<std::uint32_t>& origin = chosen.origin;
  const std::vector<std::uint32_t>& fresh_rank = chosen.fresh_rank;
  const std::uint32_t fresh_count = chosen.fresh_count;
  const std::size_t core_grown = chosen.core_grown;
  auto id_from = [&](NodeId first_id) {
    return [&front, &fresh_rank, first_id, fresh_count](std::uint32_t v) -> NodeId {
      if (v & kApex) return first_id + fresh_count + (v & ~kApex);
      return front.fresh[v] ? first_id + fresh_rank[v] : front.ids[v];
    };
  };
  const auto apex_count = static_cast<std::uint32_t>(caps.apexes.size());
  if (front.hexes.empty() && front.prisms.empty() && caps.pyramids.empty() && cells.tets.empty())
    return fail("{}: produced no cell", kName);

  ROR_TRY(check_whole(chosen));

  // The core's new points in order of first use.
  std::vector<std::uint32_t> core_rank(cells.points.size(), kNone);
  std::vector<double> flat;
  for (std::size_t v = 0; v < front.positions.size(); ++v)
    if (front.fresh[v]) flat.insert(flat.end(), front.positions[v].begin(), front.positions[v].end());
  for (const P3& p : caps.apexes) flat.insert(flat.end(), p.begin(), p.end());
  std::uint32_t core_count = 0;
  for (const auto& t : cells.tets)
    for (std::uint32_t v : t)
      if (v >= origin.size() && core_rank[v] == kNone) {
        core_rank[v] = core_count++;
        flat.insert(flat.end(), cells.points[v].begin(), cells.points[v].end());
      }
  // Nothing is added to the Coords once Ctrl-C was taken.
  ROR_TRY(cancel.check());
  // One append for every new node; the guard gives the creation counts
  // back if building a sub-mesh fails after it.
  auto added = ROR_TRY(ops::mesh::FreshNodes::add(coords, flat));
  const auto id_of = id_from(added.first());
  std::vector<NodeId> node_id(front.positions.size());
  for (std::uint32_t v = 0; v < front.positions.size(); ++v) node_id[v] = id_of(v);
  const NodeId first_apex = added.first() + fresh_count;

  Mesh mesh;
  ROR_TRY(add_cells(mesh, coords, ElementType::HEX8, front.hexes, node_id, first_apex));
  ROR_TRY(add_cells(mesh, coords, ElementType::PENTA6, front.prisms, node_id, first_apex));
  ROR_TRY(add_cells(mesh, coords, ElementType::PYRA5, caps.pyramids, node_id, first_apex));
  if (!cells.tets.empty()) {
    const NodeId first_core = first_apex + apex_count;
    std::vector<NodeId> conn;
    conn.reserve(4 * cells.tets.size());
    for (const auto& t : cells.tets)
      for (std::uint32_t v : t) conn.push_back(v < origin.size() ? id_of(origin[v]) : first_core + core_rank[v]);
    SubMesh s = ROR_TRY(SubMesh::from_connectivity(coords, ElementType::TET4, std::move(conn)));
    ROR_TRY(mesh.add_sub(SubMeshHandle::adopt(std::move(s))));
  }
  ROR_TRY(added.commit());
  if (!cells.size_warning.empty())
    std::fputs(((core_grown > 0 ? as_inner_surface(cells.size_warning) : cells.size_warning) + "\n").c_str(), stderr);
  return mesh;
}

}  // namespace ror::mesher::layers
