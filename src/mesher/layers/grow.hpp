// The layer loop of the boundary-layer mesher and the final check of its
// result. Growth never leaves an inverted cell behind: a layer whose
// welding would turn a cell inside out is grown again with the facets
// behind those cells held back, and stopped (taken back whole) when that
// does not settle it; each such decision is reported on standard error.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/cancel.hpp"
#include "core/error.hpp"
#include "core/function_ref.hpp"
#include "mesher/layers/front.hpp"

namespace ror::mesher::layers {

// How deep a layer went against the thickness asked: its cells, those
// shallower than the thickness, their mean depth and the least depth of a
// node, and why some are shallower — for lack of room (the narrowest gap the front faced
// there, the room over kRoomFraction) or because a longer step would have
// turned cells inside out or made the front pass through itself.
struct LayerDepth {
  std::size_t cells = 0;
  std::size_t short_cells = 0;
  double mean = 0;
  double least = std::numeric_limits<double>::infinity();
  double gap = std::numeric_limits<double>::infinity();
  // The narrowest gap across the body the front faced anywhere in the
  // layer (from a node to a facet facing it), whether it held the layer
  // short or not.
  double narrowest = std::numeric_limits<double>::infinity();
  // The least room ahead of a node of the layer.
  double least_room = std::numeric_limits<double>::infinity();
  // The mean gap where the room held the layer short (over the corners of
  // its cells there).
  double capped_gap = 0;
  bool room = false;
  bool steps = false;
};

// The body's own gaps as the first layer's growth measured them on the
// envelope, whether that layer was kept or not: the narrowest gap the
// front faced (from a node to a facet facing it across the body) and the
// least room ahead of a node.
struct BodyGaps {
  double narrowest = std::numeric_limits<double>::infinity();
  double least_room = std::numeric_limits<double>::infinity();
};

// How far the nodes of a layer slide along their surroundings: each by
// the share its own sides give it (a layer grown so that stops or falls
// short is grown again evenly, the deeper growth kept), or every node by
// the share the front's mean edge gives.
enum class Slides { OwnSides, Even };

// Grows up to `layers` layers of the given thickness into the front, then
// smooths the fresh nodes (the smoothing is taken back if it would leave a
// cell that is not positively oriented at every corner). Returns the
// number of layers grown, and in `depths` (when given) how deep each layer
// kept went. Fails with the "nowhere to go" message when the first layer
// attempt of a layer cannot move any facet. Its warnings go to `warnings`
// when given, else to standard error. The body's gaps go to `body` when
// given; `slid_unevenly` (when given) is set when a layer was grown with
// shares that differ from the even ones (else the growth is the even
// growth, node for node). With `stopped_short` given, the growth stops as
// soon as a layer kept has cells thinner than the thickness (the front
// left as it is then, unsmoothed, and `depths` up to that layer), and
// *stopped_short is set: from then on the growth could only end with
// that layer in it or with fewer layers than asked.
//
// With `memo` given, a layer grown before through it is given again: the
// growth of one layer is a function of the front it starts from, its
// number, whether it is grown as the last, the thickness, the shares its
// nodes slide by and, for the first, the count of layers asked. A layer
// whose own sides' shares are all the even one is the even slides' layer,
// and so is the growth again evenly of a layer that slid unevenly: both
// are kept as the even slides' growth of that layer, and found by either.
class LayerMemo;
Result<std::size_t> grow_layers(Front& front, std::size_t layers, double thickness, const Cancel& cancel,
                                std::vector<LayerDepth>* depths = nullptr,
                                std::vector<std::string>* warnings = nullptr, BodyGaps* body = nullptr,
                                Slides slides = Slides::OwnSides, bool* slid_unevenly = nullptr,
                                bool* stopped_short = nullptr, LayerMemo* memo = nullptr);

// The layers grown through it, for grow_layers to give again (the
// attempts of one call with other counts of layers asked, and its trials of
// a thickness, grow the same first layers from the envelope). The fronts
// kept are bounded in size; past that, layers are grown again.
class LayerMemo {
 public:
  LayerMemo();
  ~LayerMemo();
  LayerMemo(const LayerMemo&) = delete;
  LayerMemo& operator=(const LayerMemo&) = delete;
  struct Entry;
  std::vector<std::unique_ptr<Entry>> entries;
  std::size_t bytes = 0;
};

// The index of the first HEX8 or PENTA6 cell of the front that is not
// positively oriented at every corner (hexes first, then prisms, PENTA6
// cells numbered after the hexes), or nothing.
std::optional<std::size_t> first_inverted_cell(const Front& front, std::size_t first_hex = 0,
                                               std::size_t first_prism = 0);

// A node of the finished layered mesh: a front node, an apex, or a point of
// the tetrahedral core, as (kind, number).
enum class NodeKind : std::uint32_t { Front = 0, Apex = 1, Core = 2 };
using MeshNode = std::uint64_t;
inline MeshNode mesh_node(NodeKind k, std::uint32_t i) { return (std::uint64_t(k) << 32) | i; }

// The cells of a finished layered mesh in MeshNode numbers with their
// positions, checked together against the envelope.
struct LayeredCells {
  std::vector<std::array<MeshNode, 8>> hexes;
  std::vector<std::array<MeshNode, 6>> prisms;
  std::vector<std::array<MeshNode, 5>> pyramids;
  std::vector<std::array<MeshNode, 4>> tets;
};

// Checks that every HEX8, PENTA6 and PYRA5 cell is positively oriented at
// every corner and every TET4 has a positive orientation (exact
// predicates), that every face is shared by at most two cells, that the
// faces used by one cell are exactly the envelope's facets, and that the
// cells fill the envelope's volume (relative 1e-9). `position` gives the
// position of a MeshNode; the envelope's facets are in front node numbers.
// Every failure is an internal error naming what failed.
Status check_layered(const LayeredCells& cells, std::span<const Facet> envelope, double envelope_volume,
                     FunctionRef<P3(MeshNode)> position);

}  // namespace ror::mesher::layers
