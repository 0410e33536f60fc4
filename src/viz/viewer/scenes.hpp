// The two drawables that exist only in the viewer, because their windows
// change what they show: a mesh (or one sub-mesh) coloured by a field whose
// component the user cycles, and a field evolution whose component and
// frame the user chooses. Each redraw builds the same field view a saved
// figure draws, for the current choice.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "containers/evolution.hpp"
#include "containers/mesh.hpp"
#include "viz/drawable.hpp"
#include "viz/field_values.hpp"
#include "viz/viewer/app.hpp"

namespace ror::viz {

// A mesh (its sub-meshes) or one sub-mesh coloured by a component of a
// field. The FieldData (the field's read view) is the caller's and must
// outlive this object.
class FieldDrawable final : public Drawable, public FieldButton {
 public:
  // Starts on `component` (the first component when the field has no
  // such name).
  FieldDrawable(std::vector<SubMeshHandle> parts, const FieldData& field, const std::string& component,
                ColorScale colors, std::uint32_t smooth);

  Status draw_on(const Area& area, const PlotOptions& options) const override;
  Result<BBox> bbox() const override;
  bool is_axisymmetric() const override;
  // Next component, cyclically.
  void cycle() override;

  const std::string& current_component() const override;

 private:
  MeshFieldView view(const std::string& component) const;
  std::vector<SubMeshHandle> parts_;
  const FieldData& field_;
  ComponentNames names_;
  std::size_t current_ = 0;
  ColorScale colors_;
  std::uint32_t smooth_;
  // The picture of the component last drawn: a redraw after a change of
  // view only renders it again.
  mutable std::optional<std::pair<std::size_t, FieldPicture>> cache_;
};

// A field evolution: one frame at a time (a copy of that frame's samples
// built for each redraw), on a mesh when one is given, else as the points
// of a node field or on the sub-meshes of an element field's zones; then
// the frame slider. The evolution and the mesh are borrowed.
class EvolutionFrames final : public Drawable, public FieldButton, public FrameControl {
 public:
  // Checks what a window needs before it opens: at least one frame, the
  // component (the requested one, else the first of the first frame).
  static Result<EvolutionFrames> create(const Evolution& evolution, const Mesh* mesh, std::vector<double> times,
                                        std::string label, const std::optional<std::string>& component,
                                        ColorScale colors, std::uint32_t smooth);

  // The current frame, then the slider; a frame that cannot be drawn
  // leaves the slider out too.
  Status draw_on(const Area& area, const PlotOptions& options) const override;
  // The mesh's box, else the first frame's.
  Result<BBox> bbox() const override;
  bool is_axisymmetric() const override;
  void cycle() override;
  std::size_t frame_count() const override { return times_.size(); }
  std::size_t current() const override { return current_frame_; }
  void set_frame(std::size_t i) override;

  const std::string& current_component() const override { return names_[current_component_]; }

 private:
  EvolutionFrames(const Evolution& evolution, const Mesh* mesh, std::vector<double> times, std::string label,
                  ComponentNames names, std::size_t component, ColorScale colors, std::uint32_t smooth, bool node)
      : evolution_(&evolution),
        mesh_(mesh),
        times_(std::move(times)),
        label_(std::move(label)),
        names_(std::move(names)),
        current_component_(component),
        colors_(colors),
        smooth_(smooth),
        node_frames_(node) {}
  Status draw_frame(const Area& area, const PlotOptions& options) const;

  const Evolution* evolution_;
  const Mesh* mesh_;
  std::vector<double> times_;
  std::string label_;
  ComponentNames names_;
  std::size_t current_component_;
  ColorScale colors_;
  std::uint32_t smooth_;
  bool node_frames_;
  std::size_t current_frame_ = 0;
  // The picture of the (frame, component) last drawn on a mesh.
  mutable std::optional<std::pair<std::pair<std::size_t, std::size_t>, FieldPicture>> cache_;
};

// The mesh made of the sub-meshes an element field's zones live on (shared,
// in zone order).
Result<Mesh> element_field_mesh(const ElementField& field);

}  // namespace ror::viz
