// The volume mesher: fills the inside of a closed TRI3 envelope (normals
// out of the material; cavities are further closed components with
// normals into the hole) with tetrahedra whose faces on the envelope are
// exactly its facets.
//
// Stages, in order: envelope checks; rounds of Delaunay tetrahedralisation
// of the envelope points and boundary recovery (with surface nodes
// allowed, stuck envelope edges and facets are subdivided and the round
// starts again, at most 12 rounds); taking back edge points the mesh does
// not need; inside classification; circumcentre refinement to the target
// size; dihedral-angle improvement; the flat-cell check; final validation.
//
// `fill_envelope` is the kernel entry for other meshers that own their
// envelope (points and facets in local numbers): it touches no Coords.
// `triangulate_volume_cancellable` reads the envelope from a Mesh and
// appends the new nodes to its Coords only once everything succeeded.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "containers/mesh/mesh.hpp"
#include "core/cancel.hpp"
#include "core/error.hpp"
#include "mesher/tet/envelope.hpp"
#include "mesher/tet/tet_mesh.hpp"

namespace ror::mesher::tet {

struct VolumeOptions {
  // Target edge length; absent: the mean facet edge length of the envelope.
  std::optional<double> size;
  // Let the mesher cut envelope edges and facets it cannot otherwise fit.
  bool allow_surface_nodes = false;
  // Whether a refusal may point the user to allow_surface_nodes (not for a
  // caller that has no such option: its own message gives the advice).
  bool advise_surface_nodes = true;
  // Whether a cell with a corner inside the volume that stays below 1
  // degree after every improvement refuses the call (a caller that checks
  // its own whole mesh may take the cells as they are).
  bool refuse_slivers = true;
  // With allow_surface_nodes: succeed only when every node added on the
  // envelope is taken back again, within this many rounds (0: no such
  // demand; the result may keep added nodes).
  int take_back_within = 0;
  // Without allow_surface_nodes: whether an envelope recovery leaves stuck
  // is cut finer all the same, and meshed when every node so added is
  // taken back (a caller that fills many surfaces in turn and can try
  // another may leave that search out: it costs a few recoveries).
  bool fit_by_taking_back = true;
  // Whether the mesher may give up sooner where its work goes nowhere (a
  // caller with another surface to fill when this one fails: pave_volume's
  // core on a layer's inner surface): the call fails when refinement spent
  // its allowance of refused tries without one insertion and left more
  // than a thousand poor cells, once breaking up the poor cells has
  // multiplied more than a thousand of them, or when recovering one edge
  // or facet of the surface costs more than its share of work (see
  // RecoveryLimits::piece_work).
  bool give_up_sooner = false;
  // The envelope passed check_envelope already (its volume is recomputed,
  // the checks not made again).
  bool envelope_checked = false;
  // The function the user called, which begins the warnings.
  std::string_view name = "triangulate_volume";
};

// The filled envelope in local numbers: points 0..n−1 are the envelope's
// input nodes (env.nodes order), then the points added on the envelope,
// then interior points (only those the cells use are meaningful); cells
// are positively oriented; `added` lists the envelope points added by
// subdivision that the cells use, ascending.
struct VolumeCells {
  std::vector<Point> points;
  std::vector<Quad> cells;
  std::vector<std::uint32_t> added;
  std::uint32_t input_nodes = 0;
  // The line to say on standard error when the cells did not come down to
  // the size (empty when they did); the caller says it once it keeps them.
  std::string size_warning;
};

// Refuses a size at which the cells, about as many as regular tetrahedra
// of that edge fill `volume`, would not fit in the machine's memory; the
// message begins with `name` and names the size and the estimate.
Status check_volume_size(std::string_view name, double volume, double size);

// The checks of the envelope alone, before any tetrahedron is made: finite
// and distinct nodes, sound facets, edges that pair up, no facets passing
// through each other, a positive volume (stored in `env`).
Status check_envelope(Envelope& env, const Cancel& cancel);

// Runs every check and stage on an envelope whose points, nodes (the ids
// named in messages, one per input point) and facets are set. The size
// must already be checked (> 0 when given).
Result<VolumeCells> fill_envelope(Envelope env, const VolumeOptions& opt, const Cancel& cancel);

// The operation behind `triangulate_volume(envelope, size=None,
// allow_surface_nodes=False)`: a Mesh with a TET4 sub-mesh (and a POI1
// sub-mesh naming the nodes added on the envelope, when there are any).
Result<Mesh> triangulate_volume_cancellable(const Mesh& envelope, std::optional<double> size,
                                            bool allow_surface_nodes, const Cancel& cancel);

}  // namespace ror::mesher::tet
