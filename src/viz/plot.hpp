// The plot entry points the Python `plot` methods call. With a save path
// each writes one 800 × 600 figure (PNG, SVG or gzip-compressed SVG,
// chosen by the extension) and returns; without one the same view opens in
// the interactive viewer (viz/viewer/viewer.hpp), and the call returns when
// the user closes the window.
//
// The checks come before any file is touched: for meshes the revolve test,
// then the field and its component, then the save format.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "containers/element_field.hpp"
#include "containers/evolution.hpp"
#include "containers/mesh.hpp"
#include "containers/node_field.hpp"
#include "viz/types.hpp"

namespace ror::viz {

// The field a mesh is coloured by.
using FieldRef = std::variant<const NodeField*, const ElementField*>;

struct FieldPlot {
  std::optional<std::string> component;
  ColorScale colors;
  std::uint32_t smooth = 4;
};

// A mesh or one sub-mesh without a field (faces or wireframe).
Status plot_mesh(const Mesh& mesh, const PlotOptions& options, const std::optional<std::string>& save, bool wireframe,
                 const std::optional<std::string>& title);
// The caller holds no lock of the sub-mesh: it is read-locked here for the
// whole drawing.
Status plot_submesh(const SubMeshHandle& submesh, const PlotOptions& options, const std::optional<std::string>& save,
                    bool wireframe, const std::optional<std::string>& title);

Status render_mesh_with_field(const Mesh& mesh, FieldRef field, const FieldPlot& fp, const PlotOptions& options,
                              const std::optional<std::string>& save, const std::optional<std::string>& title);
Status render_submesh_with_field(const SubMeshHandle& submesh, FieldRef field, const FieldPlot& fp,
                                 const PlotOptions& options, const std::optional<std::string>& save,
                                 const std::optional<std::string>& title);
Status render_node_field_points(const NodeField& field, const std::optional<std::string>& component,
                                const ColorScale& colors, const PlotOptions& options,
                                const std::optional<std::string>& save, const std::optional<std::string>& title);

// An element field on the mesh of its zones' sub-spaces (shared, in zone
// order; "mismatched Coords" across registries).
Status plot_element_field(const ElementField& field, const FieldPlot& fp, const PlotOptions& options,
                          const std::optional<std::string>& save, const std::optional<std::string>& title);

using CurveSeries = std::vector<std::pair<std::string, std::vector<std::pair<double, double>>>>;
Status render_curve(CurveSeries series, std::string x_label, std::string y_label, std::string title,
                    PlotOptions options, const std::optional<std::string>& save);

struct EvolutionPlot {
  const Mesh* mesh = nullptr;
  FieldPlot field;
  std::optional<std::size_t> frame;
  // The frame index as the caller wrote it, when it is past what `frame`
  // holds (saturated there): the messages print it.
  std::string frame_text;
  std::optional<std::string> x_label, y_label, title;
};
// Scalar evolutions as curves (one per part), field evolutions as one
// frame of the field on a mesh (or as points for node fields).
Status plot_evolution(const Evolution& evolution, const EvolutionPlot& args, const PlotOptions& options,
                      const std::optional<std::string>& save);

}  // namespace ror::viz
