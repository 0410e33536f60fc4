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
#include "core/format.hpp"

namespace ror::archive {

namespace {

constexpr std::uint32_t kFrames = 2;
constexpr std::uint32_t kElementTypes = 16;
constexpr std::uint32_t kInterpolations = 4;
constexpr std::uint32_t kQuadratures = 2;

}  // namespace

// ---- Coords ----------------------------------------------------------------

Result<Bytes> Portable<Coords>::to_bytes(const Coords& c) {
  Writer w;
  w.u8(c.dim());
  w.variant(static_cast<std::uint32_t>(c.frame()));
  w.u64(c.config_count());
  for (std::size_t i = 0; i < c.config_count(); ++i) w.f64s(c.config_positions(i));
  w.texts(c.config_names());
  w.u64(c.active());
  std::vector<bool> alive(c.capacity());
  for (std::size_t i = 0; i < alive.size(); ++i) alive[i] = c.is_live(static_cast<NodeId>(i));
  w.bools(alive);
  w.option_tag(c.permutation().has_value());
  if (c.permutation()) w.u32s(*c.permutation());
  return w.take();
}

Result<Coords> Portable<Coords>::from_bytes(ByteSpan payload) {
  Reader r(payload, "struct Coords with 7 elements");
  const std::uint8_t dim = ROR_TRY(r.u8());
  const auto frame = static_cast<CoordinateFrame>(ROR_TRY(r.variant(kFrames)));
  const std::uint64_t n_configs = ROR_TRY(r.u64());
  std::vector<std::vector<double>> configs;
  for (std::uint64_t i = 0; i < n_configs; ++i) configs.push_back(ROR_TRY(r.f64s()));
  std::vector<std::string> names = ROR_TRY(r.texts());
  const std::uint64_t active = ROR_TRY(r.u64());
  std::vector<bool> alive = ROR_TRY(r.bools());
  std::optional<std::vector<std::uint32_t>> permutation;
  if (ROR_TRY(r.option_tag())) permutation = ROR_TRY(r.u32s());
  // restore checks every length, the active index and the permutation.
  return Coords::restore(dim, frame, std::move(configs), std::move(names), static_cast<std::size_t>(active),
                         std::move(alive), std::move(permutation));
}

// ---- SubMesh ---------------------------------------------------------------

Result<Bytes> Portable<SubMesh>::to_bytes(const SubMesh& m) {
  Writer w;
  w.variant(static_cast<std::uint32_t>(m.element_type()));
  ROR_TRY(write_handle(w, m.coords()));
  w.u32s(m.connectivity());
  const RgbColor c = m.face_color();
  w.u8(c.r);
  w.u8(c.g);
  w.u8(c.b);
  w.boolean(m.sealed());
  return w.take();
}

Result<SubMesh> Portable<SubMesh>::from_bytes(ByteSpan payload) {
  Reader r(payload, "struct SubMesh with 5 elements");
  const auto type = static_cast<ElementType>(ROR_TRY(r.variant(kElementTypes)));
  CoordsHandle coords = ROR_TRY(read_handle<Coords>(r));
  std::vector<NodeId> connectivity = ROR_TRY(r.u32s());
  ByteSpan rgb = ROR_TRY(r.raw(3));
  const bool sealed = ROR_TRY(r.boolean());
  // restore checks the connectivity against the type and the registry and
  // counts the live nodes' occurrences.
  return SubMesh::restore(std::move(coords), type, std::move(connectivity), RgbColor{rgb[0], rgb[1], rgb[2]}, sealed);
}

// ---- SubFiniteElementSpace -------------------------------------------------

Result<Bytes> Portable<SubFiniteElementSpace>::to_bytes(const SubFiniteElementSpace& s) {
  Writer w;
  ROR_TRY(write_handle(w, s.submesh()));
  w.variant(static_cast<std::uint32_t>(s.interpolation()));
  w.variant(static_cast<std::uint32_t>(s.quadrature()));
  w.u64(s.space_dim());
  w.boolean(s.axisymmetric());
  w.f64s(s.gauss_xi());
  w.f64s(s.gauss_w());
  w.f64s(s.n_at_g());
  w.f64s(s.dn_at_g());
  w.f64s(s.field_n_at_g());
  w.f64s(s.field_dn_at_g());
  w.f64s(s.field_d2n_at_g());
  return w.take();
}

Result<SubFiniteElementSpace> Portable<SubFiniteElementSpace>::from_bytes(ByteSpan payload) {
  Reader r(payload, "struct SubFiniteElementSpace with 12 elements");
  SubMeshHandle submesh = ROR_TRY(read_handle<SubMesh>(r));
  const auto interpolation = static_cast<Interpolation>(ROR_TRY(r.variant(kInterpolations)));
  const auto quadrature = static_cast<QuadratureRule>(ROR_TRY(r.variant(kQuadratures)));
  const std::uint64_t space_dim = ROR_TRY(r.u64());
  const bool axisymmetric = ROR_TRY(r.boolean());
  SubSpaceTables t;
  t.gauss_xi = ROR_TRY(r.f64s());
  t.gauss_w = ROR_TRY(r.f64s());
  t.n_at_g = ROR_TRY(r.f64s());
  t.dn_at_g = ROR_TRY(r.f64s());
  t.field_n_at_g = ROR_TRY(r.f64s());
  t.field_dn_at_g = ROR_TRY(r.f64s());
  t.field_d2n_at_g = ROR_TRY(r.f64s());
  // restore checks the pair, the dimension and every table's length, and
  // seals the sub-mesh again.
  return SubFiniteElementSpace::restore(std::move(submesh), interpolation, quadrature,
                                        static_cast<std::size_t>(space_dim), axisymmetric, std::move(t));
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
