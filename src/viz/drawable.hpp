// Everything a plot can show implements Drawable: it draws itself on an
// area of either canvas, gives its bounding box and says whether it lies
// on an axisymmetric registry (a revolved view needs one).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "containers/mesh.hpp"
#include "viz/canvas/canvas.hpp"
#include "viz/field_values.hpp"
#include "viz/types.hpp"

namespace ror::viz {

class Drawable {
 public:
  virtual ~Drawable() = default;
  virtual Status draw_on(const Area& area, const PlotOptions& options) const = 0;
  virtual Result<BBox> bbox() const = 0;
  virtual bool is_axisymmetric() const = 0;
  // Whether the view (yaw, pitch, zoom) applies: the axis triad and the
  // view readout are shown only then.
  virtual bool has_camera() const { return true; }
};

// A mesh, drawn with filled faces (each sub-mesh in its face colour) or as
// its wireframe. Sub-meshes are read-locked one at a time while their
// primitives are built; the whole list is then drawn at once, so the
// painter order runs across sub-meshes.
class MeshDrawable final : public Drawable {
 public:
  MeshDrawable(const Mesh& mesh, bool wire) : mesh_(mesh), wire_(wire) {}
  Status draw_on(const Area& area, const PlotOptions& options) const override;
  Result<BBox> bbox() const override;
  bool is_axisymmetric() const override;

 private:
  const Mesh& mesh_;
  bool wire_;
};

// One sub-mesh whose lock the caller holds for the whole drawing.
class SubMeshDrawable final : public Drawable {
 public:
  SubMeshDrawable(const SubMesh& sm, bool wire) : sm_(sm), wire_(wire) {}
  Status draw_on(const Area& area, const PlotOptions& options) const override;
  Result<BBox> bbox() const override;
  bool is_axisymmetric() const override;

 private:
  const SubMesh& sm_;
  bool wire_;
};

// The box of every connectivity entry of a sub-mesh (NaN ignored).
Result<BBox> submesh_bbox(const SubMesh& sm);

// The view-independent part of a field picture: the coloured primitives
// (in world coordinates) and the range they were coloured with.
struct FieldPicture {
  PrimList prims;
  ColorRange range;  // the colours'
  ColorRange data;   // the field's own finite values'
};
// A field picture drawn under a view, with its component box and colour
// bar.
Status draw_field_picture(const Area& area, const PlotOptions& options, const FieldPicture& picture,
                          std::string_view component, Colormap cmap);

// A mesh (or one sub-mesh) coloured by a field component: flat (one colour
// per cell, smooth = 0) or smooth (subdivided, smooth ≥ 1), then the
// component box and the colour bar of the range used.
class MeshFieldView final : public Drawable {
 public:
  MeshFieldView(std::vector<SubMeshHandle> parts, const FieldData& field, std::string component, ColorScale colors,
                std::uint32_t smooth)
      : parts_(std::move(parts)), field_(field), component_(std::move(component)), colors_(colors), smooth_(smooth) {}
  Status draw_on(const Area& area, const PlotOptions& options) const override;
  Result<BBox> bbox() const override;
  bool is_axisymmetric() const override;
  // draw_on in two steps: the picture (which a viewer keeps while only the
  // view changes), then its drawing under a view.
  Result<FieldPicture> picture(const PlotOptions& options) const;
  Status draw_picture(const Area& area, const PlotOptions& options, const FieldPicture& picture) const;

 private:
  std::vector<SubMeshHandle> parts_;
  const FieldData& field_;
  std::string component_;
  ColorScale colors_;
  std::uint32_t smooth_;
};

// A node field alone, as coloured points at its nodes.
class NodeFieldPointsView final : public Drawable {
 public:
  NodeFieldPointsView(std::vector<std::pair<Vec3, double>> points, std::string component, ColorScale colors,
                      bool axisymmetric)
      : points_(std::move(points)), component_(std::move(component)), colors_(colors), axisymmetric_(axisymmetric) {}
  Status draw_on(const Area& area, const PlotOptions& options) const override;
  Result<BBox> bbox() const override;
  bool is_axisymmetric() const override { return axisymmetric_; }

 private:
  std::vector<std::pair<Vec3, double>> points_;
  std::string component_;
  ColorScale colors_;
  bool axisymmetric_;
};

// A line chart: one coloured line with round markers per series, a grid
// with numeric ticks, axis descriptions, a caption and, from two series
// on, a legend. It has no camera: the view options do not apply.
class CurvePlot final : public Drawable {
 public:
  struct Series {
    std::string name;
    std::vector<std::pair<double, double>> points;
  };
  CurvePlot(std::vector<Series> series, std::string x_label, std::string y_label, std::string title)
      : series_(std::move(series)), x_label_(std::move(x_label)), y_label_(std::move(y_label)), title_(std::move(title)) {}
  Status draw_on(const Area& area, const PlotOptions& options) const override;
  Result<BBox> bbox() const override { return BBox{}; }
  bool is_axisymmetric() const override { return false; }
  bool has_camera() const override { return false; }

 private:
  std::vector<Series> series_;
  std::string x_label_, y_label_, title_;
};

}  // namespace ror::viz
