// Records of the geometric model: Coords, SubMesh and
// SubFiniteElementSpace, and the inline forms of Mesh and
// FiniteElementSpace.
//
//   Coords    dim: u8 | frame: variant (2) | configs: list of lists of f64
//             (every slot, dead ones included) | config_names: list of text
//             | active: u64 | alive: list of bool | permutation: option of
//             list of u32.  Use counts are not stored.
//   SubMesh   element_type: variant (16) | coords: id | connectivity: list
//             of u32 | face_color: 3 raw bytes | sealed: bool
//   SubFiniteElementSpace  submesh: id | interpolation: variant (4) |
//             quadrature: variant (2) | space_dim: u64 | axisymmetric: bool
//             | the seven tables, each a list of f64.  No colouring.
//   Mesh, FiniteElementSpace  subs: list of zone ids
#include "codec/portable.hpp"
#include "codec/record.hpp"
#include "core/format.hpp"

namespace ror::archive {

namespace {

constexpr std::uint32_t kFrames = 2;
constexpr std::uint32_t kElementTypes = 16;
constexpr std::uint32_t kInterpolations = 4;
constexpr std::uint32_t kQuadratures = 2;

struct CoordsRecord {
  static constexpr std::string_view kName = "Coords";
  std::uint8_t dim = 0;
  CoordinateFrame frame = CoordinateFrame::Cartesian;
  std::vector<List<double>> configs;
  std::vector<std::string> config_names;
  std::uint64_t active = 0;
  std::vector<bool> alive;
  std::optional<List<std::uint32_t>> permutation;

  template <class Self, class V>
  static Status describe(Self& r, V& v) {
    return v(r.dim, as_variant(r.frame, kFrames), r.configs, r.config_names, r.active, r.alive, r.permutation);
  }
};

// Three raw bytes, inline in the sub-mesh record.
struct ColorRecord {
  std::uint8_t r = 0, g = 0, b = 0;

  template <class Self, class V>
  static Status describe(Self& c, V& v) {
    return v(c.r, c.g, c.b);
  }
};

struct SubMeshRecord {
  static constexpr std::string_view kName = "SubMesh";
  ElementType element_type = ElementType::POI1;
  Ref<Coords> coords;
  List<std::uint32_t> connectivity;
  ColorRecord face_color;
  bool sealed = false;

  template <class Self, class V>
  static Status describe(Self& r, V& v) {
    return v(as_variant(r.element_type, kElementTypes), r.coords, r.connectivity, r.face_color, r.sealed);
  }
};

struct SubSpaceRecord {
  static constexpr std::string_view kName = "SubFiniteElementSpace";
  Ref<SubMesh> submesh;
  Interpolation interpolation = Interpolation::LAGRANGE1;
  QuadratureRule quadrature = QuadratureRule::GAUSS;
  std::uint64_t space_dim = 0;
  bool axisymmetric = false;
  List<double> gauss_xi, gauss_w, n_at_g, dn_at_g, field_n_at_g, field_dn_at_g, field_d2n_at_g;

  template <class Self, class V>
  static Status describe(Self& r, V& v) {
    return v(r.submesh, as_variant(r.interpolation, kInterpolations), as_variant(r.quadrature, kQuadratures),
             r.space_dim, r.axisymmetric, r.gauss_xi, r.gauss_w, r.n_at_g, r.dn_at_g, r.field_n_at_g,
             r.field_dn_at_g, r.field_d2n_at_g);
  }
};

}  // namespace

// ---- Coords ----------------------------------------------------------------

Result<Bytes> Portable<Coords>::to_bytes(const Coords& c) {
  CoordsRecord r{c.dim(), c.frame(), {}, c.config_names(), c.active(), std::vector<bool>(c.capacity()), {}};
  for (std::size_t i = 0; i < c.config_count(); ++i) r.configs.emplace_back(c.config_positions(i));
  for (std::size_t i = 0; i < r.alive.size(); ++i) r.alive[i] = c.is_live(static_cast<NodeId>(i));
  if (c.permutation()) r.permutation.emplace(std::span<const std::uint32_t>(*c.permutation()));
  return record_bytes(r);
}

Result<Coords> Portable<Coords>::from_bytes(ByteSpan payload) {
  CoordsRecord r = ROR_TRY(read_record<CoordsRecord>(payload));
  std::vector<std::vector<double>> configs;
  for (List<double>& c : r.configs) configs.push_back(c.take());
  std::optional<std::vector<std::uint32_t>> permutation;
  if (r.permutation) permutation = r.permutation->take();
  // restore checks every length, the active index and the permutation.
  return Coords::restore(r.dim, r.frame, std::move(configs), std::move(r.config_names),
                         static_cast<std::size_t>(r.active), std::move(r.alive), std::move(permutation));
}

// ---- SubMesh ---------------------------------------------------------------

Result<Bytes> Portable<SubMesh>::to_bytes(const SubMesh& m) {
  const RgbColor c = m.face_color();
  return record_bytes(SubMeshRecord{m.element_type(), m.coords(), m.connectivity(), {c.r, c.g, c.b}, m.sealed()});
}

Result<SubMesh> Portable<SubMesh>::from_bytes(ByteSpan payload) {
  SubMeshRecord r = ROR_TRY(read_record<SubMeshRecord>(payload));
  // restore checks the connectivity against the type and the registry and
  // counts the live nodes' occurrences.
  return SubMesh::restore(*r.coords, r.element_type, r.connectivity.take(),
                          RgbColor{r.face_color.r, r.face_color.g, r.face_color.b}, r.sealed);
}

// ---- SubFiniteElementSpace -------------------------------------------------

Result<Bytes> Portable<SubFiniteElementSpace>::to_bytes(const SubFiniteElementSpace& s) {
  return record_bytes(SubSpaceRecord{s.submesh(), s.interpolation(), s.quadrature(), s.space_dim(), s.axisymmetric(),
                                 s.gauss_xi(), s.gauss_w(), s.n_at_g(), s.dn_at_g(), s.field_n_at_g(),
                                 s.field_dn_at_g(), s.field_d2n_at_g()});
}

Result<SubFiniteElementSpace> Portable<SubFiniteElementSpace>::from_bytes(ByteSpan payload) {
  SubSpaceRecord r = ROR_TRY(read_record<SubSpaceRecord>(payload));
  SubSpaceTables t{r.gauss_xi.take(),     r.gauss_w.take(),       r.n_at_g.take(),        r.dn_at_g.take(),
                   r.field_n_at_g.take(), r.field_dn_at_g.take(), r.field_d2n_at_g.take()};
  // restore checks the pair, the dimension and every table's length, and
  // seals the sub-mesh again.
  return SubFiniteElementSpace::restore(*r.submesh, r.interpolation, r.quadrature,
                                        static_cast<std::size_t>(r.space_dim), r.axisymmetric, std::move(t));
}

// ---- containers ------------------------------------------------------------

Result<Bytes> Container<Mesh>::to_payload(const Mesh& m) { return write_zones(m); }

Result<Mesh> Container<Mesh>::from_payload(ByteSpan payload) {
  return read_zones<Mesh>(payload, "struct Mesh with 1 element");
}

Result<Bytes> Container<FiniteElementSpace>::to_payload(const FiniteElementSpace& s) { return write_zones(s); }

Result<FiniteElementSpace> Container<FiniteElementSpace>::from_payload(ByteSpan payload) {
  return read_zones<FiniteElementSpace>(payload, "struct FiniteElementSpace with 1 element");
}

}  // namespace ror::archive
