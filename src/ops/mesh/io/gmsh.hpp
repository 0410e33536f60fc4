// The reader of gmsh mesh files (MSH 2.x and 4.x, text or binary in either
// byte order): nodes, elements of the sixteen supported types, physical
// names and the physical tags of 4.x entities. Every other section is
// skipped; nothing is ever written.
//
// The parse fills a `Parsed` record; the hand-over lays it out as flat
// arrays (node tags ascending, one block per element type and group list)
// and builds the meshes through the flat-array import in gmsh's node order.
// A refused file changes nothing: parse errors come before the hand-over,
// and the import checks everything before it creates a node.
//
// The input is read in place (lines and tokens are views); every binary
// read is bounds-checked, and lists are sized from declared counts only as
// far as the rest of the input can hold them.
#pragma once

#include <boost/unordered/unordered_flat_map.hpp>

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "atoms/element_type.hpp"
#include "containers/field.hpp"
#include "containers/mesh/mesh.hpp"
#include "containers/coords.hpp"
#include "core/cancel.hpp"
#include "core/error.hpp"

namespace ror::ops::mesh::gmsh {

// (dimension, physical tag) -> group name.
using PhysicalNames = boost::unordered_flat_map<std::pair<std::uint8_t, std::int64_t>, std::string>;
// (dimension, entity tag) -> the entity's physical tags (4.x files).
using EntityTable = boost::unordered_flat_map<std::pair<std::uint8_t, std::int64_t>, std::vector<std::int64_t>>;

// What a parse gathers. Elements are kept in runs of consecutive elements
// of one type and one group list (files list the elements of an entity
// together): run r holds `count` elements whose node tags, in gmsh's order,
// are node_tags[first .. first + count × nodes of the type).
struct Parsed {
  struct Run {
    ElementType type;
    std::uint32_t groups;  // index into group_lists
    std::uint64_t first;
    std::uint64_t count;
  };
  // The nodes as read, in file order: tags, and x, y, z per tag. A tag
  // read twice keeps its last coordinates (settled at the hand-over).
  struct Nodes {
    std::vector<std::uint64_t, NoInitAllocator<std::uint64_t>> tags;
    std::vector<double, NoInitAllocator<double>> xyz;
    std::size_t size() const { return tags.size(); }
    bool empty() const { return tags.empty(); }
    void reserve(std::size_t n) {
      tags.reserve(n);
      xyz.reserve(3 * n);
    }
    void add(std::uint64_t tag, const std::array<double, 3>& x) {
      tags.push_back(tag);
      xyz.insert(xyz.end(), x.begin(), x.end());
    }
  } nodes;
  std::vector<Run> runs;
  // Filled by the parsers value by value or in bulk: not zeroed first.
  std::vector<std::uint64_t, NoInitAllocator<std::uint64_t>> node_tags;
  // The elements' own tags in file order, as the parsers that keep them
  // read them (empty when none is kept): a tag names one element, so the
  // hand-over refuses one given twice.
  std::vector<std::uint64_t, NoInitAllocator<std::uint64_t>> element_tags;
  std::vector<std::vector<std::string>> group_lists;  // each distinct list once
  // Set for a second parse after the hand-over found a cell with a node
  // tag the file does not define: that parse stops at the first element
  // listing the tag with "gmsh: a cell references unknown node {tag}",
  // told at the element's place.
  std::optional<std::uint64_t> locate_node;
  Status check_located(std::uint64_t tag) const {
    if (locate_node && tag == *locate_node) return unknown_node(tag);
    return {};
  }
  static Error unknown_node(std::uint64_t tag);
  // Set for a second parse after the hand-over found a node tag defined
  // twice with other coordinates: that parse notes the place of the tag's
  // first definition and stops at the first that differs from it, naming
  // both places.
  std::optional<std::uint64_t> locate_twice;
  std::optional<std::pair<std::string, std::array<double, 3>>> first_definition;
  // `place()` tells where the definition read last lies ("line 7
  // ($Nodes)"); asked only for the tag looked for.
  template <class Place>
  Status check_twice(std::uint64_t tag, const std::array<double, 3>& x, Place&& place) {
    if (!locate_twice || tag != *locate_twice) return {};
    if (!first_definition) {
      first_definition.emplace(place(), x);
      return {};
    }
    if (first_definition->second == x) return {};
    return defined_twice_here(tag, x, first_definition->second, first_definition->first);
  }
  // The hand-over's refusal of a tag defined twice, and the same told at
  // the second definition (the parse puts that place in front).
  static Error defined_twice(std::uint64_t tag, const std::array<double, 3>& a, const std::array<double, 3>& b);
  static Error defined_twice_here(std::uint64_t tag, const std::array<double, 3>& here,
                                  const std::array<double, 3>& first, const std::string& first_place);
  // Set for a second parse after the hand-over found an element tag given
  // twice: that parse notes the place of the tag's first element and stops
  // at its second, naming both places.
  std::optional<std::uint64_t> locate_element_twice;
  std::optional<std::string> first_element;
  template <class Place>
  Status check_element_twice(std::uint64_t tag, Place&& place) {
    if (!locate_element_twice || tag != *locate_element_twice) return {};
    if (!first_element) {
      first_element.emplace(place());
      return {};
    }
    return element_twice_here(tag, *first_element);
  }
  // The hand-over's refusal of an element tag given twice, and the same
  // told at the second element (the parse puts that place in front).
  static Error element_twice(std::uint64_t tag);
  static Error element_twice_here(std::uint64_t tag, const std::string& first_place);
  // Set for a second parse after the hand-over refused the file's cells of
  // one type (a dimension the Coords cannot hold): that parse stops at the
  // first element of the type with `type_refusal`, told at its place.
  std::optional<ElementType> locate_type;
  std::string type_refusal;
  Status check_type(ElementType t) const {
    if (locate_type && t == *locate_type) return Error::message(type_refusal);
    return {};
  }

  // The index of a group list, added on first sight.
  std::uint32_t intern(std::vector<std::string> list);
  void add_element(ElementType t, std::uint32_t groups, std::span<const std::uint64_t> nodes);
  // Room for n elements appended at once: their node tags go to the
  // returned place (n × nodes of the type values).
  std::uint64_t* add_elements(ElementType t, std::uint32_t groups, std::size_t n);
  std::size_t element_count() const;

 private:
  Run& run_for(ElementType t, std::uint32_t groups);
  struct ListHash {
    std::size_t operator()(const std::vector<std::string>& v) const noexcept;
  };
  boost::unordered_flat_map<std::vector<std::string>, std::uint32_t, ListHash> list_index_;
};

// The element type of a gmsh code: "gmsh: unsupported element type {}
// (supported: 15=POI1, 1=SEG2, ...)" for any other. Codes read wider than
// 32 bits are checked whole (a code above 2^32 - 1 is refused, never cut).
Result<ElementType> element_type_from_gmsh(std::int64_t code);
Result<ElementType> element_type_from_gmsh_u64(std::uint64_t code);
// Topological dimension of a type (0 to 3).
std::uint8_t dimension_of(ElementType t);

// Group names of an element: "<ungrouped>" without physical tag, else per
// tag its registered name for (dim, tag) or "physical {tag}".
std::vector<std::string> groups_of(std::uint8_t dim, std::span<const std::int64_t> tags, const PhysicalNames& names);

// One `$PhysicalNames` entry: dimension, tag, then a name between the
// first and the last double quote of the line.
Status parse_physical_name_line(std::string_view line, PhysicalNames& names);

// What a second parse looks for, to tell a refusal of the hand-over at
// its place in the file (see `Parsed`).
struct Locate {
  std::optional<std::uint64_t> unknown_node, node_twice, element_twice;
  std::optional<ElementType> cell_type;
  std::string type_refusal;
  void apply(Parsed& p) const {
    p.locate_node = unknown_node;
    p.locate_twice = node_twice;
    p.locate_element_twice = element_twice;
    p.locate_type = cell_type;
    p.type_refusal = type_refusal;
  }
};

// The format probe, then the text or binary parser.
Result<Parsed> parse_gmsh(std::span<const char> bytes);
// The same for bytes whose text checks (`check_text` of gmsh_text.hpp)
// were made as they arrived, when `text_checked`.
Result<Parsed> parse_gmsh_checked(std::span<const char> bytes, bool text_checked, const Cancel& cancel = kNoCancel,
                                  const Locate& locate = {});

// The file, parsed and handed over: one (group name, Mesh) pair per group,
// groups in order of first appearance. A file that cannot be read gives the
// I/O error (a pipe that sends more than this process can hold: ENOMEM).
// Every other refusal names the file, and the line (text) or the byte and
// section (binary) it met the fault at: "gmsh: {path}: line 12 ($Nodes):
// expected a number, got \"0.9\x101\"". `cancel` lets the interpreter lock
// go while the read waits for input, and is polled by every loop of the
// read: a Ctrl-C during the wait or the decoding ends it.
Result<std::vector<std::pair<std::string, Mesh>>> read_gmsh(const CoordsHandle& coords, const std::string& path,
                                                            const Cancel& cancel = kNoCancel);
Result<std::vector<std::pair<std::string, Mesh>>> read_gmsh_bytes(const CoordsHandle& coords,
                                                                  std::span<const char> bytes,
                                                                  const Cancel& cancel = kNoCancel);

}  // namespace ror::ops::mesh::gmsh
