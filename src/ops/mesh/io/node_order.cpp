/*
 * Reads the name of a node order and gives, for an order and an element type, the table that
 * renumbers a cell's nodes. The parser and the refusal message share one normalisation, so the
 * message shows the text as it was compared.
 */
#include "ops/mesh/io/node_order.hpp"

#include <array>

#include "atoms/element_kind.hpp"
#include "core/options.hpp"

namespace ror::ops::mesh {
namespace {

// The identity of the longest cell, cut to each type's length.
constexpr std::array<std::size_t, kMaxNodesPerCell> kIdentity = [] {
  std::array<std::size_t, kMaxNodesPerCell> a{};
  for (std::size_t i = 0; i < a.size(); ++i) a[i] = i;
  return a;
}();

}  // namespace

std::string_view debug_name(NodeOrder o) {
  switch (o) {
    case NodeOrder::Rororide:
      return "Rororide";
    case NodeOrder::Gmsh:
      return "Gmsh";
    case NodeOrder::Med:
      return "Med";
  }
  // Reached only by a value outside the enumerators.
  return "?";
}

std::span<const std::size_t> permutation(NodeOrder o, ElementType t) {
  const ElementKind& k = kind(t);
  switch (o) {
    case NodeOrder::Gmsh:
      return k.gmsh_permutation();
    case NodeOrder::Med:
      return k.med_permutation();
    case NodeOrder::Rororide:
      break;
  }
  // The library's own order needs no renumbering: a type of 4 nodes gets 0, 1, 2, 3, as a view
  // into the static table.
  return std::span<const std::size_t>(kIdentity).first(k.nodes_per_cell());
}

std::string normalized_order_name(std::string_view text) {
  std::string s(trim(text));
  // Bytes outside A to Z stay as they are, so the result does not depend on the locale.
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

std::optional<NodeOrder> parse_node_order(std::string_view text) {
  const std::string s = normalized_order_name(text);
  if (s == "rororide" || s == "vtk") return NodeOrder::Rororide;
  if (s == "gmsh") return NodeOrder::Gmsh;
  if (s == "med") return NodeOrder::Med;
  return std::nullopt;
}

std::string unknown_node_order_message(std::string_view text) {
  return "unknown node order '" + normalized_order_name(text) + "' (expected 'rororide', 'gmsh' or 'med')";
}

}  // namespace ror::ops::mesh
