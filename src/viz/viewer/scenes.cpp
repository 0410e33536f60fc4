/*
 * Supplies the drawables that show a single field or an evolution of fields, and the controls that
 * step through components and frames. Cycling or choosing a frame only changes an index; the next
 * draw compares that index with the key of a one-entry picture cache and rebuilds the picture when
 * they differ. Redraws that change only the view therefore reuse the stored picture. Drawing is
 * const yet updates this cache.
 */
#include "viz/viewer/scenes.hpp"

#include "containers/finite_element_space.hpp"
#include "viz/overlay.hpp"

namespace ror::viz {

// Collects the submesh under each sub-field's support, in the order of field.subs. The first
// submesh that add_sub refuses ends the build with its error.
Result<Mesh> element_field_mesh(const ElementField& field) {
  Mesh mesh;
  for (const SubElementFieldHandle& z : field.subs) {
    SubMeshHandle sm = z.read()->support().read()->submesh();
    ROR_TRY(mesh.add_sub(std::move(sm)));
  }
  return mesh;
}

// ---- FieldDrawable ----------------------------------------------------------

FieldDrawable::FieldDrawable(std::vector<SubMeshHandle> parts, const FieldData& field, const std::string& component,
                             ColorScale colors, std::uint32_t smooth)
    : parts_(std::move(parts)), field_(field), names_(field.components()), colors_(colors), smooth_(smooth) {
  // A component name that matches nothing is no error here: current_ keeps its initial value.
  for (std::size_t i = 0; i < names_.size(); ++i)
    if (names_[i] == component) {
      current_ = i;
      break;
    }
}

MeshFieldView FieldDrawable::view(const std::string& component) const {
  return MeshFieldView(parts_, field_, component, colors_, smooth_);
}

Status FieldDrawable::draw_on(const Area& area, const PlotOptions& options) const {
  if (names_.empty()) return Error::message("field has no components");
  const MeshFieldView v = view(names_[current_]);
  if (!cache_ || cache_->first != current_) {
    // Emptied before the rebuild, so a failed picture leaves no entry and the next draw tries
    // again.
    cache_.reset();
    auto pic = v.picture(options);
    if (!pic.ok()) return pic.error();
    cache_.emplace(current_, std::move(*pic));
  }
  return v.draw_picture(area, options, cache_->second);
}

// The box is asked for without indexing names_, so a field with no components can still reach this
// call.
Result<BBox> FieldDrawable::bbox() const { return view({}).bbox(); }

bool FieldDrawable::is_axisymmetric() const { return view({}).is_axisymmetric(); }

void FieldDrawable::cycle() {
  // Wraps around: with 3 components, index 2 goes to 0. The check also avoids a modulo by zero.
  if (!names_.empty()) current_ = (current_ + 1) % names_.size();
}

const std::string& FieldDrawable::current_component() const {
  // Static because the function returns a reference, which must outlive the call.
  static const std::string none;
  return names_.empty() ? none : names_[current_];
}

// ---- EvolutionFrames --------------------------------------------------------

Result<EvolutionFrames> EvolutionFrames::create(const Evolution& evolution, const Mesh* mesh,
                                                std::vector<double> times, std::string label,
                                                const std::optional<std::string>& component, ColorScale colors,
                                                std::uint32_t smooth) {
  // draw_on indexes times_ without a check and relies on this refusal.
  if (times.empty()) return Error::message("evolution plot: no tabulated frame");
  auto kind = evolution.kind();
  if (!kind.ok()) return kind.error();
  const bool node = *kind == ValueKind::Node;
  ComponentNames names;
  if (node) {
    auto first = evolution.node_frame(0);
    if (!first.ok()) return first.error();
    names = first->view().components();
  } else {
    auto first = evolution.element_frame(0);
    if (!first.ok()) return first.error();
    names = ElementFieldView(*first).components();
  }
  // The same refusal as a saved frame: a component the field lacks is an
  // error, not a silent switch to another one.
  auto name = resolve_component(names, component);
  if (!name.ok()) return name.error();
  // The search has no end check: it relies on resolve_component returning an entry of names.
  std::size_t index = 0;
  while (names[index] != *name) ++index;
  return EvolutionFrames(evolution, mesh, std::move(times), std::move(label), std::move(names), index, colors, smooth,
                         node);
}

Status EvolutionFrames::draw_frame(const Area& area, const PlotOptions& options) const {
  const std::string& name = names_[current_component_];
  // Both indices form the key: after frame 4 with component 1, cycling to component 2 misses. A
  // hit returns without reading the evolution.
  const std::pair<std::size_t, std::size_t> key{current_frame_, current_component_};
  if (cache_ && cache_->first == key) return draw_field_picture(area, options, cache_->second, name, colors_.cmap);
  cache_.reset();
  // A frame on a mesh is kept as its picture while only the view changes.
  auto keep = [&](const MeshFieldView& v) -> Status {
    auto pic = v.picture(options);
    if (!pic.ok()) return pic.error();
    cache_.emplace(key, std::move(*pic));
    return v.draw_picture(area, options, cache_->second);
  };
  if (node_frames_) {
    auto frame = evolution_->node_frame(current_frame_);
    if (!frame.ok()) return frame.error();
    if (mesh_) {
      const FieldData data(*frame);
      return keep(MeshFieldView(mesh_->subs, data, name, colors_, smooth_));
    }
    // Without a mesh, nodal values are drawn as points and never cached, so every redraw reads the
    // frame again.
    auto points = node_field_points(*frame, name);
    if (!points.ok()) return points.error();
    return NodeFieldPointsView(std::move(*points), name, colors_, node_field_is_axisymmetric(*frame))
        .draw_on(area, options);
  }
  auto frame = evolution_->element_frame(current_frame_);
  if (!frame.ok()) return frame.error();
  const FieldData data(*frame);
  if (mesh_) return keep(MeshFieldView(mesh_->subs, data, name, colors_, smooth_));
  // This mesh is local and built only on a miss; later hits draw from the stored picture.
  auto mesh = element_field_mesh(*frame);
  if (!mesh.ok()) return mesh.error();
  return keep(MeshFieldView(mesh->subs, data, name, colors_, smooth_));
}

Status EvolutionFrames::draw_on(const Area& area, const PlotOptions& options) const {
  // The frame goes first so that the slider lies over it; if the frame fails, no slider is drawn.
  ROR_TRY(draw_frame(area, options));
  return draw_slider(area, current_frame_, times_.size(), label_, times_[current_frame_]);
}

// Without a mesh the box comes from frame 0, whichever frame is current, so it does not change as
// the slider moves.
Result<BBox> EvolutionFrames::bbox() const {
  if (mesh_) return MeshDrawable(*mesh_, false).bbox();
  if (node_frames_) {
    auto frame = evolution_->node_frame(0);
    if (!frame.ok()) return frame.error();
    auto points = node_field_points(*frame, names_[current_component_]);
    if (!points.ok()) return points.error();
    return NodeFieldPointsView(std::move(*points), {}, colors_, false).bbox();
  }
  auto frame = evolution_->element_frame(0);
  if (!frame.ok()) return frame.error();
  auto mesh = element_field_mesh(*frame);
  if (!mesh.ok()) return mesh.error();
  return MeshDrawable(*mesh, false).bbox();
}

// A frame or mesh that cannot be obtained counts as not axisymmetric, since a bool cannot carry
// the error.
bool EvolutionFrames::is_axisymmetric() const {
  if (mesh_) return MeshDrawable(*mesh_, false).is_axisymmetric();
  if (node_frames_) {
    auto frame = evolution_->node_frame(0);
    return frame.ok() && node_field_is_axisymmetric(*frame);
  }
  auto frame = evolution_->element_frame(0);
  if (!frame.ok()) return false;
  auto mesh = element_field_mesh(*frame);
  return mesh.ok() && MeshDrawable(*mesh, false).is_axisymmetric();
}

void EvolutionFrames::cycle() { current_component_ = (current_component_ + 1) % names_.size(); }

void EvolutionFrames::set_frame(std::size_t i) {
  if (times_.empty()) return;
  // Clamps to the last frame: with 5 times, 9 becomes 4. The return above keeps size() - 1 from
  // wrapping around at zero.
  current_frame_ = std::min(i, times_.size() - 1);
}

}  // namespace ror::viz
