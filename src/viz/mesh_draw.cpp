// The mesh drawables and the field views.
#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "atoms/element_kind.hpp"
#include "containers/coords.hpp"
#include "viz/colormap.hpp"
#include "viz/drawable.hpp"
#include "viz/overlay.hpp"
#include "viz/primitives.hpp"
#include "viz/render.hpp"
#include "viz/subdivide.hpp"

namespace ror::viz {
namespace {

bool coords_axisymmetric(const CoordsHandle& c) { return c.read()->is_axisymmetric(); }

// A plot of the mesh alone is a picture of its cells: every face keeps its
// whole outline however small it is on screen, so dense regions look dense
// and no cell goes missing. (Field plots leave the outlines of tiny faces
// out, where they would hide the colours.)
void outline_every_face(PrimList& prims) {
  for (Prim& p : prims.prims) p.keep_edges = 0xff;
}

// The outline flags of the faces of every part, taken together: an edge
// between faces of two parts (a mesher's quadrangles and the triangles it
// put in a second sub-mesh, two zones of one body) is inside the body like
// any other and, in a field plot, left out where the faces are small on
// screen; the body's boundary, feature edges and the line cells drawn
// over the faces stay. The volume parts' skins are taken together too
// (`skins`): a facet between two volume parts (the prisms, pyramids and
// tetrahedra of a layered mesh) is inside the body, not drawn, and its
// edges on the skin are seams like any other.
Result<std::vector<std::vector<std::uint8_t>>> joint_edge_flags(
    const std::vector<SubMeshHandle>& parts, const std::vector<std::optional<std::vector<bool>>>& skins,
    const Cancel* cancel) {
  FaceLoops loops;
  std::vector<std::size_t> start;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    start.push_back(loops.ids.size());
    auto g = parts[i].read();
    ROR_TRY(collect_face_loops(g.get(), skins[i], loops, cancel));
  }
  start.push_back(loops.ids.size());
  auto flags = loop_edge_flags(loops, cancel);
  if (!flags.ok()) return flags.error();
  std::vector<std::vector<std::uint8_t>> out(parts.size());
  for (std::size_t i = 0; i < parts.size(); ++i)
    out[i].assign(flags->begin() + start[i], flags->begin() + start[i + 1]);
  return out;
}

}  // namespace

Result<BBox> submesh_bbox(const SubMesh& sm) {
  auto pts = read_points(sm.coords(), sm.connectivity());
  if (!pts.ok()) return pts.error();
  BBox b;
  for (const Vec3& p : *pts) b.add(p);
  return b;
}

Status MeshDrawable::draw_on(const Area& area, const PlotOptions& options) const {
  PrimList all;
  Poller poll(options.cancel);
  for (const SubMeshHandle& h : mesh_.subs) {
    auto g = h.read();
    auto prims = wire_ ? submesh_wireframe(g.get(), options.cancel)
                       : submesh_primitives(g.get(), nullptr, nullptr, options.cancel);
    if (!prims.ok()) return prims.error();
    outline_every_face(*prims);
    ROR_TRY(all.append(std::move(*prims), poll));
  }
  return render_primitives(area, options, all);
}

Result<BBox> MeshDrawable::bbox() const {
  BBox b;
  for (const SubMeshHandle& h : mesh_.subs) {
    auto g = h.read();
    auto sb = submesh_bbox(g.get());
    if (!sb.ok()) return sb.error();
    b.merge(*sb);
  }
  return b;
}

bool MeshDrawable::is_axisymmetric() const {
  if (mesh_.subs.empty()) return false;
  CoordsHandle c = mesh_.subs.front().read()->coords();
  return coords_axisymmetric(c);
}

Status SubMeshDrawable::draw_on(const Area& area, const PlotOptions& options) const {
  auto prims = wire_ ? submesh_wireframe(sm_, options.cancel) : submesh_primitives(sm_, nullptr, nullptr, options.cancel);
  if (!prims.ok()) return prims.error();
  outline_every_face(*prims);
  return render_primitives(area, options, *prims);
}

Result<BBox> SubMeshDrawable::bbox() const { return submesh_bbox(sm_); }

bool SubMeshDrawable::is_axisymmetric() const { return coords_axisymmetric(sm_.coords()); }

Status MeshFieldView::draw_on(const Area& area, const PlotOptions& options) const {
  auto pic = picture(options);
  if (!pic.ok()) return pic.error();
  return draw_picture(area, options, *pic);
}

Result<FieldPicture> MeshFieldView::picture(const PlotOptions& options) const {
  // Flat colouring shows one value per cell (the mean of its node values),
  // smooth colouring the values at the nodes of every cell; the range
  // spans the finite values shown, over all sub-meshes together. A part
  // whose zone does not carry the component is drawn as geometry.
  //
  // Line and point cells drawn over coloured faces (stiffeners, borders,
  // loaded edges) are marks on the body: they keep their own colour, are
  // painted over the faces, and their values take no part in the range. A
  // picture of line or point cells alone is coloured by the field.
  std::vector<std::optional<std::vector<double>>> values;
  std::vector<RangeAcc> part_range;
  std::vector<bool> is_line;
  std::string lacking;
  for (const SubMeshHandle& h : parts_) {
    if (options.cancel) ROR_TRY(options.cancel->check());
    auto ctx = for_submesh(field_, h);
    if (!ctx.ok()) return ctx.error();
    auto g = h.read();
    is_line.push_back(kind(g.get().element_type()).topological_dim() <= 1);
    part_range.emplace_back();
    if (!submesh_has_component(*ctx, component_)) {
      if (lacking.empty()) lacking = h.display();
      values.emplace_back();
      continue;
    }
    auto v = smooth_ == 0 ? submesh_cell_values(*ctx, g.get(), component_, options.cancel)
                          : submesh_nodal_values(*ctx, g.get(), component_, options.cancel);
    if (!v.ok()) return v.error();
    for (double x : *v) part_range.back().add(x);
    values.emplace_back(std::move(*v));
  }
  bool coloured_faces = false;
  for (std::size_t i = 0; i < parts_.size(); ++i) coloured_faces = coloured_faces || (values[i] && !is_line[i]);
  RangeAcc acc;
  for (std::size_t i = 0; i < parts_.size(); ++i) {
    if (coloured_faces && is_line[i]) {
      values[i].reset();
      continue;
    }
    const RangeAcc& r = part_range[i];
    if (r.any) {
      acc.add(r.lo);
      acc.add(r.hi);
    }
  }
  if (!parts_.empty() && !coloured_faces &&
      !std::any_of(values.begin(), values.end(), [](const auto& v) { return v.has_value(); }))
    return Error::message(
        fmt::format("no zone of the field carries the component \"{}\" (the zone on {} lacks it)", component_,
                    lacking));
  const auto used = checked_range(colors_, acc.get(), acc.any);
  if (!used.ok()) return used.error();
  const auto [vmin, vmax] = *used;
  // Without a finite value nothing is coloured (each face is outlined
  // only), and there is no colour scale to show.
  const ColorRange range = acc.any ? ColorRange(std::make_pair(vmin, vmax)) : ColorRange();
  const ColorRange data = acc.any ? ColorRange(acc.get()) : ColorRange();
  auto skins = joint_boundary_faces(parts_, options.cancel);
  if (!skins.ok()) return skins.error();
  auto flags = joint_edge_flags(parts_, *skins, options.cancel);
  if (!flags.ok()) return flags.error();
  PrimList all;
  Poller poll(options.cancel);
  for (std::size_t i = 0; i < parts_.size(); ++i) {
    if (options.cancel) ROR_TRY(options.cancel->check());
    auto g = parts_[i].read();
    Result<PrimList> prims = PrimList{};
    const std::vector<std::uint8_t>* part_flags = &(*flags)[i];
    const std::optional<std::vector<bool>>* skin = &(*skins)[i];
    if (!values[i]) {
      prims = submesh_primitives(g.get(), nullptr, nullptr, options.cancel, part_flags, skin);
    } else if (smooth_ == 0) {
      auto colors = colors_from_values(*values[i], colors_.cmap, vmin, vmax, options.cancel);
      if (!colors.ok()) return colors.error();
      prims = submesh_primitives(g.get(), &*colors, &*values[i], options.cancel, part_flags, skin);
    } else {
      prims = submesh_primitives_smooth(g.get(), *values[i], smooth_, colors_.cmap, vmin, vmax, options.cancel,
                                        part_flags, skin);
    }
    (*flags)[i].clear();
    (*flags)[i].shrink_to_fit();
    (*skins)[i].reset();
    // The values are in the primitives now: their memory goes back before
    // the next part is built.
    values[i].reset();
    if (!prims.ok()) return prims.error();
    ROR_TRY(all.append(std::move(*prims), poll));
  }
  return FieldPicture{std::move(all), range, data};
}

Status draw_field_picture(const Area& area, const PlotOptions& options, const FieldPicture& pic,
                          std::string_view component, Colormap cmap) {
  ROR_TRY(render_primitives(area, options, pic.prims));
  auto layout = field_layout(area, options, component, pic.range, pic.data);
  if (!layout.ok()) return layout.error();
  return draw_field_overlays(area, *layout, cmap, component, pic.range, pic.data);
}

Status MeshFieldView::draw_picture(const Area& area, const PlotOptions& options, const FieldPicture& pic) const {
  return draw_field_picture(area, options, pic, component_, colors_.cmap);
}

Result<BBox> MeshFieldView::bbox() const {
  BBox b;
  for (const SubMeshHandle& h : parts_) {
    auto g = h.read();
    auto sb = submesh_bbox(g.get());
    if (!sb.ok()) return sb.error();
    b.merge(*sb);
  }
  return b;
}

bool MeshFieldView::is_axisymmetric() const {
  if (parts_.empty()) return false;
  CoordsHandle c = parts_.front().read()->coords();
  return coords_axisymmetric(c);
}

Status NodeFieldPointsView::draw_on(const Area& area, const PlotOptions& options) const {
  RangeAcc acc;
  for (const auto& p : points_) acc.add(p.second);
  const auto used = checked_range(colors_, acc.get(), acc.any);
  if (!used.ok()) return used.error();
  const auto [vmin, vmax] = *used;
  PrimList prims;
  Poller poll(options.cancel);
  for (const auto& [pos, v] : points_) {
    ROR_TRY(poll.tick());
    // A value that is not finite shows as a ring, not in a colour of the
    // scale.
    if (std::isfinite(v)) prims.point(pos, colormap(colors_.cmap, v, vmin, vmax));
    else prims.add(PrimKind::Point, RgbColor{0, 0, 0}, true, std::span<const Vec3>(&pos, 1));
  }
  ROR_TRY(render_primitives(area, options, prims));
  const ColorRange range = acc.any ? ColorRange(std::make_pair(vmin, vmax)) : ColorRange();
  const ColorRange data = acc.any ? ColorRange(acc.get()) : ColorRange();
  auto layout = field_layout(area, options, component_, range, data);
  if (!layout.ok()) return layout.error();
  return draw_field_overlays(area, *layout, colors_.cmap, component_, range, data);
}

Result<BBox> NodeFieldPointsView::bbox() const {
  BBox b;
  for (const auto& p : points_) b.add(p.first);
  return b;
}

}  // namespace ror::viz
