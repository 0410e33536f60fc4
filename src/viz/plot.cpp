/*
 * Turns plot requests into something drawable and hands it to the interactive viewer when there is
 * no save path, else to the figure writer. The mesh and field entry points refuse to revolve
 * geometry that is not axisymmetric, resolve the component to show, and then share the helpers
 * that choose between viewer and file. An element field without a mesh gets one made from its
 * zones' sub-meshes. A scalar evolution becomes a chart of curves; a field evolution goes whole to
 * the viewer, or is cut down to one frame that takes the ordinary field path.
 */
#include "viz/plot.hpp"

#include <fmt/format.h>

#include "containers/finite_element_space.hpp"
#include "viz/drawable.hpp"
#include "viz/field_values.hpp"
#include "viz/figure.hpp"
#include "viz/viewer/viewer.hpp"

namespace ror::viz {
namespace {

constexpr const char* kNotAxisymmetric =
    "revolve: the plotted geometry is not axisymmetric — build it on `Coords.axisymmetric()`, "
    "whose abscissa is the radius the sweep turns around";

Status save_or_view(const Drawable& d, const PlotOptions& options, const std::optional<std::string>& save,
                    const std::optional<std::string>& title) {
  if (!save) return run_interactive(d, options, title);
  // The format is settled from the path before write_figure is called, so an extension that is
  // refused ends the call before a figure is started.
  auto format = save_format_from_path(*save);
  if (!format.ok()) return format.error();
  return write_figure(d, options, *save, *format, title);
}

// The field's read view and the component to show, for a mesh plot.
Result<std::pair<FieldData, std::string>> prepare(FieldRef field, const std::optional<std::string>& component) {
  FieldData data = std::holds_alternative<const NodeField*>(field) ? FieldData(*std::get<const NodeField*>(field))
                                                                   : FieldData(*std::get<const ElementField*>(field));
  auto name = resolve_component(data.components(), component);
  if (!name.ok()) return name.error();
  return std::make_pair(std::move(data), std::move(*name));
}

Status draw_field_on(std::vector<SubMeshHandle> parts, FieldRef field, const FieldPlot& fp,
                     const PlotOptions& options, const std::optional<std::string>& save,
                     const std::optional<std::string>& title) {
  auto prepared = prepare(field, fp.component);
  if (!prepared.ok()) return prepared.error();
  // The viewer takes the parts and the field data themselves, so a MeshFieldView is built just for
  // saving. parts is moved on both paths, but this one returns, so it is not used after a move.
  if (!save)
    return run_interactive_field(std::move(parts), prepared->first, prepared->second, fp.colors, fp.smooth, options,
                                 title);
  const MeshFieldView view(std::move(parts), prepared->first, prepared->second, fp.colors, fp.smooth);
  return save_or_view(view, options, save, title);
}

}  // namespace

Status plot_mesh(const Mesh& mesh, const PlotOptions& options, const std::optional<std::string>& save, bool wireframe,
                 const std::optional<std::string>& title) {
  const MeshDrawable d(mesh, wireframe);
  if (options.revolve && !d.is_axisymmetric()) return Error::message(kNotAxisymmetric);
  return save_or_view(d, options, save, title);
}

Status plot_submesh(const SubMeshHandle& submesh, const PlotOptions& options, const std::optional<std::string>& save,
                    bool wireframe, const std::optional<std::string>& title) {
  // g lives until the function returns, so the sub-mesh stays read-locked for as long as the
  // window is open, not just while the drawable is built.
  auto g = submesh.read();
  const SubMeshDrawable d(g.get(), wireframe);
  if (options.revolve && !d.is_axisymmetric()) return Error::message(kNotAxisymmetric);
  return save_or_view(d, options, save, title);
}

Status render_mesh_with_field(const Mesh& mesh, FieldRef field, const FieldPlot& fp, const PlotOptions& options,
                              const std::optional<std::string>& save, const std::optional<std::string>& title) {
  // This drawable serves the test alone and is dropped at once. The drawing below works on its own
  // copy of the list of sub-mesh handles.
  if (options.revolve && !MeshDrawable(mesh, false).is_axisymmetric()) return Error::message(kNotAxisymmetric);
  return draw_field_on(mesh.subs, field, fp, options, save, title);
}

Status render_submesh_with_field(const SubMeshHandle& submesh, FieldRef field, const FieldPlot& fp,
                                 const PlotOptions& options, const std::optional<std::string>& save,
                                 const std::optional<std::string>& title) {
  if (options.revolve) {
    // Both read guards are temporaries that end with this statement, so neither is still held when
    // draw_field_on starts.
    const bool axi = submesh.read()->coords().read()->is_axisymmetric();
    if (!axi) return Error::message(kNotAxisymmetric);
  }
  return draw_field_on({submesh}, field, fp, options, save, title);
}

Status render_node_field_points(const NodeField& field, const std::optional<std::string>& component,
                                const ColorScale& colors, const PlotOptions& options,
                                const std::optional<std::string>& save, const std::optional<std::string>& title) {
  std::string name;
  {
    // The view has a block of its own so that it is gone before node_field_points goes back to the
    // field; the resolved name is what leaves the block.
    NodeFieldView view = field.view();
    auto n = resolve_component(view.components(), component);
    if (!n.ok()) return n.error();
    name = std::move(*n);
  }
  auto points = node_field_points(field, name, options.cancel);
  if (!points.ok()) return points.error();
  // The revolve test comes after the component and the points here, so a wrong component is
  // reported first. The view needs the flag as well.
  const bool axi = node_field_is_axisymmetric(field);
  if (options.revolve && !axi) return Error::message(kNotAxisymmetric);
  const NodeFieldPointsView view(std::move(*points), name, colors, axi);
  return save_or_view(view, options, save, title);
}

Status plot_element_field(const ElementField& field, const FieldPlot& fp, const PlotOptions& options,
                          const std::optional<std::string>& save, const std::optional<std::string>& title) {
  // A local mesh that lives until the drawing has returned. A sub-mesh that add_sub refuses ends
  // the call with its error.
  Mesh mesh;
  for (const SubElementFieldHandle& z : field.subs) {
    SubMeshHandle sm = z.read()->support().read()->submesh();
    ROR_TRY(mesh.add_sub(std::move(sm)));
  }
  return render_mesh_with_field(mesh, &field, fp, options, save, title);
}

Status render_curve(CurveSeries series, std::string x_label, std::string y_label, std::string title,
                    PlotOptions options, const std::optional<std::string>& save) {
  std::vector<CurvePlot::Series> s;
  s.reserve(series.size());
  for (auto& [name, pts] : series) s.push_back({std::move(name), std::move(pts)});
  // The window is named by the title too; the chart draws it as its caption.
  const std::optional<std::string> window = title.empty() ? std::nullopt : std::optional<std::string>(title);
  const CurvePlot chart(std::move(s), std::move(x_label), std::move(y_label), std::move(title));
  // options is a by-value copy, so turning off the axes and the revolve for a chart does not reach
  // the caller.
  options.show_axes = false;
  options.revolve.reset();
  if (!save) return run_interactive(chart, options, window);
  auto format = save_format_from_path(*save);
  if (!format.ok()) return format.error();
  return write_chart(chart, options, *save, *format);
}

Status plot_evolution(const Evolution& evo, const EvolutionPlot& args, const PlotOptions& options,
                      const std::optional<std::string>& save) {
  std::string x_label = args.x_label ? *args.x_label : evo.abscissa_type().value_or("variable");
  auto kind = evo.kind();
  if (!kind.ok()) return kind.error();
  if (*kind == ValueKind::Scalar) {
    // A chart shows every sample at once: a frame picks one of a field
    // evolution and has nothing to pick here.
    if (args.frame)
      return Error::argument(fmt::format(
          "evolution plot: frame {} given for a scalar evolution, which is drawn as one chart of all its samples "
          "(frame picks one frame of a field evolution) — leave frame out",
          args.frame_text.empty() ? fmt::format("{}", *args.frame) : args.frame_text));
    std::string y_label = args.y_label ? *args.y_label : evo.ordinate_type().value_or("value");
    CurveSeries series;
    for (std::size_t i = 0; i < evo.subs.size(); ++i) {
      auto g = evo.subs[i].read();
      std::vector<std::pair<double, double>> pts;
      const auto xs = g->abscissas();
      for (std::size_t k = 0; k < xs.size(); ++k) {
        // Abscissas and values are walked in step, one value per abscissa. get_if returns null for
        // a sample that holds a field, which ends the whole plot rather than skipping the sample.
        const double* y = std::get_if<double>(&g->values()[k]);
        if (!y) return Error::message("scalar_series: this evolution carries fields, not scalars");
        pts.emplace_back(xs[k], *y);
      }
      // One part is named "value"; several are named "zone 0", "zone 1" and so on by their index.
      series.emplace_back(evo.subs.size() == 1 ? std::string("value") : fmt::format("zone {}", i), std::move(pts));
    }
    return render_curve(std::move(series), std::move(x_label), std::move(y_label), args.title.value_or(""), options,
                        save);
  }
  auto grid = evo.shared_abscissas();
  if (!grid.ok()) return grid.error();
  const std::size_t count = grid->size();
  // Has to come before count - 1 below, which would wrap round to a huge index for an empty grid.
  if (count == 0) return Error::message("evolution plot: no tabulated frame");
  // Checked for the window too, which opens on the first frame.
  if (args.frame && *args.frame >= count)
    return Error::message(fmt::format("evolution plot: frame {} out of range (have {})",
                                      args.frame_text.empty() ? fmt::format("{}", *args.frame) : args.frame_text,
                                      count));
  if (!save)
    return run_interactive_evolution(evo, args.mesh, std::move(*grid), std::move(x_label), args.field.component,
                                     args.field.colors, args.field.smooth, options, args.title);
  // Without a given frame the last one is saved, index 4 of 5. A given frame has already passed
  // the range test.
  const std::size_t index = args.frame ? *args.frame : count - 1;
  if (*kind == ValueKind::Node) {
    // save is set from here on, so the calls below write a figure. They may get a pointer to this
    // local frame, which lives until they return.
    auto frame = evo.node_frame(index);
    if (!frame.ok()) return frame.error();
    if (args.mesh) return render_mesh_with_field(*args.mesh, &*frame, args.field, options, save, args.title);
    return render_node_field_points(*frame, args.field.component, args.field.colors, options, save, args.title);
  }
  auto frame = evo.element_frame(index);
  if (!frame.ok()) return frame.error();
  if (args.mesh) return render_mesh_with_field(*args.mesh, &*frame, args.field, options, save, args.title);
  return plot_element_field(*frame, args.field, options, save, args.title);
}

}  // namespace ror::viz
