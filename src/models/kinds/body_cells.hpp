// The check that a term built on cells of its own (a load or an exchange
// on a boundary, the slave, master or host cells of a relation) has the
// nodes of the body it acts on there. A boundary of SEG2 cells on a body
// of QUA8 cells touches the corner nodes only: a flux on it loads no
// mid-side node and converges at O(h) instead of the body's order, a
// contact lets the mid-side nodes through. A boundary with more nodes
// than the body's side (SEG3 on QUA4) has mid-side nodes that are no
// unknowns of the body. Both come from meshing the body and its sides
// apart and converting one of them.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "containers/mesh/mesh.hpp"
#include "core/error.hpp"

namespace ror {

class Model;

// Refuses the first cell of `subs` whose corners lie on a cell of the body
// (a cell of a sub-model of `target` on a sub-space of its own that
// assembles one of `duals` and has a primal, e.g. the elasticity that a
// flux loads) when no such body cell has, there, the cell's own type: the
// body cell itself for a cell of its dimension, its facet or its edge
// through those corners otherwise. "{label}: {what} has SEG2 cells on a
// body of QUA8 cells, whose side there is SEG3 — its cell {} (nodes …) …
// `to_quadratic(body | edges)` …". A cell whose corners lie on no single
// body cell (another body's side, a held ground) and a POI1 cell are not
// judged here.
//
// Then each node of the term's cells must be a node of the body (a node of
// a cell of such a sub-model): a boundary converted to quadratic apart from
// its body has middle nodes of its own, a copy of the body's faces has
// nodes of its own everywhere, and a term on them acts on unknowns the body
// does not have. `nodes` says what the term's nodes may be: the body's
// (a load, an exchange, a contact's slave, an embedding's host), the
// body's or none of a body's in each cell (a contact's master: a ground of
// its own), or anything (an embedding's immersed nodes). "{label}: node {}
// of {what} (its cell {}, nodes …) is not a node of the body it acts on …
// — …". A target with a sub-model on those rows without a sub-space of its
// own is not checked for nodes.
enum class TermNodes { OfBody, OfBodyOrNone, Any };

Status check_cells_on_body(const Model& target, std::span<const std::string> duals,
                           std::span<const SubMeshHandle> subs, std::string_view label, std::string_view what,
                           TermNodes nodes = TermNodes::OfBody);

// The node of `among` nearest to node `at`, with its squared distance (0
// where one lies at its place): the hint a refusal gives for a node the
// model does not have. Nothing when `at` or every node of `among` is dead.
std::optional<std::pair<NodeId, double>> nearest_node(const Coords& coords, NodeId at, std::span<const NodeId> among);

}  // namespace ror
