// The node numberings of the exchange formats and the tables that carry a
// cell's node list between one of them and the library's own.
//
// The library's own order ("rororide") is VTK's. A permutation has one
// entry per node of the cell type: entry k is the position, in a cell's
// node list written in the external order, of the library's node k. An
// import reads library node k from external position perm[k]; an export
// writes library node k to that position.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "atoms/element_type.hpp"

namespace ror::ops::mesh {

enum class NodeOrder : std::uint8_t { Rororide = 0, Gmsh = 1, Med = 2 };

// "Rororide", "Gmsh", "Med": the form messages print.
std::string_view debug_name(NodeOrder o);

// The permutation of an element type in an order (nodes-per-cell entries,
// static storage).
std::span<const std::size_t> permutation(NodeOrder o, ElementType t);

// The text trimmed of white space and lower-cased in ASCII, as the order
// parser compares it (and as its refusal shows it).
std::string normalized_order_name(std::string_view text);

// "rororide" or "vtk", "gmsh", "med" after normalisation; nullopt otherwise.
std::optional<NodeOrder> parse_node_order(std::string_view text);

// "unknown node order '{}' (expected 'rororide', 'gmsh' or 'med')" with the
// normalised text.
std::string unknown_node_order_message(std::string_view text);

}  // namespace ror::ops::mesh
