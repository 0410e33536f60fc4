// The `plot` methods of SubMesh, Mesh, NodeField, ElementField,
// SubEvolution and Evolution: keyword conversion into the plot records,
// then the plot entry points of the plotting layer. With `save` they write
// an 800 × 600 PNG, SVG or gzip-compressed SVG file; without it the same
// view opens in the interactive viewer, and the call returns when the
// window is closed (the interpreter lock stays held meanwhile).
#include <cmath>
#include <optional>
#include <string>
#include <tuple>

#include "containers/element_field.hpp"
#include "containers/evolution.hpp"
#include "containers/mesh.hpp"
#include "containers/node_field.hpp"
#include "core/format.hpp"
#include "py/bind.hpp"
#include "py/signals.hpp"
#include "viz/colormap.hpp"
#include "viz/plot.hpp"
#include "viz/subdivide.hpp"

namespace ror::py {

// The `smooth` keyword: a count from 0 to viz::kMaxSmooth, refused at
// conversion like every count (OverflowError, in one text whatever the
// size of the number).
struct SmoothLevel {
  std::uint32_t value = 0;
  // Implicit on purpose of use: field_plot assigns a SmoothLevel straight to the plot record's own
  // `smooth`.
  operator std::uint32_t() const { return value; }
};

// Has to be visible before the `def` records at the end, whose signatures take a SmoothLevel.
template <>
struct Conv<SmoothLevel> {
  static bool from(PyObject* o, std::optional<SmoothLevel>& out) {
    std::uint64_t v;
    // `v` has no value until count_arg succeeds, so it must not be read on the false path. The
    // extra text gives the reason for the limit: the cost grows with the square, 4 giving 16
    // triangles per face and 8 giving 64.
    if (!count_arg(o, 0, viz::kMaxSmooth, v, {nullptr, "each face is cut into smooth² triangles"})) return false;
    // Narrowing to 32 bits loses nothing, since count_arg has already held the value to
    // viz::kMaxSmooth.
    out = SmoothLevel{static_cast<std::uint32_t>(v)};
    return true;
  }
};
template <>
inline constexpr bool is_checked_number<SmoothLevel> = true;

// The `frame` keyword: an index ≥ 0 checked against the number of frames
// where it is used; one too large even to hold is kept as the largest
// index with its text, so that the refusal names the real limit (the
// number of frames) and the index as given.
using FrameIndex = OpenCount<0>;

namespace {
namespace ROR_UNITY_ID {

// Ties the `cmap` keyword to the plotting layer's own table, so the accepted names are defined
// there. The names listed in the help text are typed by hand and need updating with the table.
struct ColormapOption {
  using Value = viz::Colormap;
  static const OptionTable& table() { return viz::kColormapOption; }
};
using CmapArg = Named<ColormapOption>;
using View = std::tuple<double, double, double>;

// The view settings the plot methods share: the view triple or the
// isometric default, the axes flag, and the revolution (tested only when
// asked for).
PyResult<viz::PlotOptions> plot_options(const std::optional<View>& view, bool show_axes, bool revolve,
                                        double revolve_angle, const std::optional<PathArg>& save) {
  // Without a `view`, yaw, pitch and scale keep the values PlotOptions starts with; the triple is
  // taken whole or not at all.
  viz::PlotOptions o;
  // A saved figure stops at Ctrl-C (and writes nothing); the viewer keeps
  // its own event loop.
  if (save) o.cancel = &kPySignals;
  if (view) {
    // The order yaw, pitch, scale must match both the View tuple and the help text: all three are
    // doubles, so a swap would compile unnoticed. The values are stored before they are tested,
    // which is harmless because `o` is discarded on a refusal.
    std::tie(o.yaw, o.pitch, o.scale) = *view;
    // A non-finite angle or zoom leaves no picture to draw (every point
    // projects to NaN): refused rather than written as a blank figure.
    if (!std::isfinite(o.yaw) || !std::isfinite(o.pitch) || !std::isfinite(o.scale)) {
      value_error(fmt::format("view: (yaw, pitch, scale) must be finite numbers, got ({}, {}, {})", num(o.yaw),
                              num(o.pitch), num(o.scale)));
      return Raised{};
    }
    // The zoom divides the picture's extent: at 0 or below nothing lands
    // on the figure.
    if (!(o.scale > 0.0)) {
      value_error(fmt::format("view: the scale (third entry, a zoom factor) must be greater than 0, got {}",
                              num(o.scale)));
      return Raised{};
    }
  }
  o.show_axes = show_axes;
  // `revolve_angle` is looked at only here, so 720 with `revolve=False` passes without an error.
  if (revolve) {
    // The accepted range is open at 0 and closed at 360: a full turn passes, 0 and 360.5 do not.
    // The condition is written as what must hold and then negated, so NaN falls on the refused
    // side.
    if (!(std::isfinite(revolve_angle) && revolve_angle > 0.0 && revolve_angle <= 360.0))
      return fail("revolve: the swept angle must lie in ]0, 360] degrees, got {}", num(revolve_angle));
    // The number of segments is derived from the angle, so it is computed only after the range
    // test has passed.
    o.revolve = viz::Revolve{revolve_angle, viz::revolve_segments(revolve_angle)};
  }
  return o;
}

// Pinned colour bounds must be finite: a NaN or infinite bound colours
// every cell alike under labels that say "NaN" or "inf". Two bounds must
// run upwards: vmin ≥ vmax paints every value in one colour.
bool check_color_bounds(std::optional<double> vmin, std::optional<double> vmax) {
  // Bounds left out are skipped, so one may be pinned alone. vmin is tested first and is the one
  // named when both are bad.
  for (auto [name, v] : {std::pair{"vmin", vmin}, std::pair{"vmax", vmax}})
    if (v && !std::isfinite(*v)) {
      value_error(fmt::format("{}: the colour range bound must be a finite number, got {}", name, num(*v)));
      return false;
    }
  // Equal bounds are refused too: 2 and 2 fail, 2 and 2.5 pass. NaN cannot reach this comparison
  // because of the loop above. A lone bound is not compared with the field's values, which are not
  // at hand here.
  if (vmin && vmax && !(*vmin < *vmax)) {
    value_error(fmt::format("vmin = {} is not below vmax = {}: the colour range runs from vmin up to vmax",
                            num(*vmin), num(*vmax)));
    return false;
  }
  return true;
}

// An empty result is what selects the interactive viewer further down, so the absence of a path
// must be passed on as such and not as an empty string.
std::optional<std::string> path_of(const std::optional<PathArg>& p) {
  if (!p) return std::nullopt;
  return p->value;
}

// Gathers the colouring keywords for the plots that draw faces. The bounds are checked before
// anything is stored; `component` is passed on as given, since no field is available here to look
// it up in.
PyResult<viz::FieldPlot> field_plot(const std::optional<std::string>& component, std::optional<double> vmin,
                                    std::optional<double> vmax, const std::optional<CmapArg>& cmap,
                                    SmoothLevel smooth) {
  if (!check_color_bounds(vmin, vmax)) return Raised{};
  viz::FieldPlot fp;
  fp.component = component;
  fp.colors.vmin = vmin;
  fp.colors.vmax = vmax;
  // The fallback when `cmap` is omitted. node_field_plot repeats it, so a new default has to be
  // set in both places and in the help text.
  fp.colors.cmap = cmap ? cmap->value : viz::Colormap::Viridis;
  fp.smooth = smooth;
  return fp;
}

// SubMesh.plot and Mesh.plot: the geometry alone, or coloured by a field.
template <class Target>
PyResult<void> mesh_plot(Shared<Target> self, std::optional<View> view, std::optional<PathArg> save, bool show_axes,
                         std::optional<PyObject*> field, std::optional<std::string> component,
                         std::optional<double> vmin, std::optional<double> vmax, std::optional<CmapArg> cmap,
                         SmoothLevel smooth, bool wireframe, bool revolve, double revolve_angle,
                         std::optional<std::string> title) {
  // Tested before the view and the colours, so this clash is the one reported when several
  // arguments are wrong.
  if (field && wireframe)
    return value_error(
        "wireframe=True has no meaning with a field: a field colours the cell faces. Drop field, or set "
        "wireframe=False.");
  auto options = plot_options(view, show_axes, revolve, revolve_angle, save);
  if (!options.ok()) return Raised{};
  const std::optional<std::string> path = path_of(save);
  // Geometry alone returns here, before field_plot runs: `component`, `vmin`, `vmax`, `cmap` and
  // `smooth` are then ignored, and even vmin=5 with vmax=1 raises nothing.
  if (!field) {
    // `if constexpr` compiles only the branch for this Target, so each entry point sees just the
    // type it accepts.
    if constexpr (std::is_same_v<Target, SubMeshHandle>) return viz::plot_submesh(*self, options.value(), path, wireframe, title);
    else return viz::plot_mesh(*self, options.value(), path, wireframe, title);
  }
  auto fp = field_plot(component, vmin, vmax, cmap, smooth);
  if (!fp.ok()) return Raised{};
  PyObject* f = *field;
  // Both holders are declared at function level because `ref` points into whichever one gets
  // filled; inside the branches below they would be gone before the render call.
  std::optional<Shared<NodeField>> node;
  std::optional<Shared<ElementField>> element;
  viz::FieldRef ref;
  // The keyword accepts two unrelated classes, so it arrives as a bare object and is sorted out
  // here: the box test picks the class, then `take` may still fail with its own exception.
  if (box_of<NodeField>(f)) {
    if (!Shared<NodeField>::take(f, node)) return Raised{};
    // One step through the optional and one through the Shared holder reach the field itself, so
    // `ref` holds the field's address and not the holder's.
    ref = &**node;
  } else if (box_of<ElementField>(f)) {
    if (!Shared<ElementField>::take(f, element)) return Raised{};
    ref = &**element;
  } else {
    return type_error("field must be a NodeField or an ElementField");
  }
  if constexpr (std::is_same_v<Target, SubMeshHandle>)
    return viz::render_submesh_with_field(*self, ref, fp.value(), options.value(), path, title);
  else
    return viz::render_mesh_with_field(*self, ref, fp.value(), options.value(), path, title);
}

// Draws points, which have no faces to subdivide, so there is no `smooth` keyword and the colour
// scale is built directly instead of through field_plot.
PyResult<void> node_field_plot(Shared<NodeField> self, std::optional<View> view, std::optional<PathArg> save,
                               bool show_axes, std::optional<std::string> component, std::optional<double> vmin,
                               std::optional<double> vmax, std::optional<CmapArg> cmap, bool revolve,
                               double revolve_angle, std::optional<std::string> title) {
  auto options = plot_options(view, show_axes, revolve, revolve_angle, save);
  if (!options.ok()) return Raised{};
  // This check normally comes with field_plot; as that is bypassed here, it has to be called
  // explicitly.
  if (!check_color_bounds(vmin, vmax)) return Raised{};
  viz::ColorScale colors{vmin, vmax, cmap ? cmap->value : viz::Colormap::Viridis};
  return viz::render_node_field_points(*self, component, colors, options.value(), path_of(save), title);
}

// The field brings its own meshes, so no mesh is asked for; apart from that it takes the same
// route as a mesh plot with a field: view options first, then colours, then the plot call.
PyResult<void> element_field_plot(Shared<ElementField> self, std::optional<View> view, std::optional<PathArg> save,
                                  bool show_axes, std::optional<std::string> component, std::optional<double> vmin,
                                  std::optional<double> vmax, std::optional<CmapArg> cmap, SmoothLevel smooth,
                                  bool revolve, double revolve_angle, std::optional<std::string> title) {
  auto options = plot_options(view, show_axes, revolve, revolve_angle, save);
  if (!options.ok()) return Raised{};
  auto fp = field_plot(component, vmin, vmax, cmap, smooth);
  if (!fp.ok()) return Raised{};
  return viz::plot_element_field(*self, fp.value(), options.value(), path_of(save), title);
}

// Evolution.plot and SubEvolution.plot share their keywords; a SubEvolution
// plots a copy of its curve as a one-part evolution with the curve's own
// policy.
template <class Target>
PyResult<void> evolution_plot(Shared<Target> self, std::optional<View> view, std::optional<PathArg> save,
                              bool show_axes, std::optional<Shared<Mesh>> mesh, std::optional<std::string> component,
                              std::optional<double> vmin, std::optional<double> vmax, std::optional<CmapArg> cmap,
                              SmoothLevel smooth, std::optional<FrameIndex> frame, bool revolve,
                              double revolve_angle, std::optional<std::string> x_label,
                              std::optional<std::string> y_label, std::optional<std::string> title) {
  auto options = plot_options(view, show_axes, revolve, revolve_angle, save);
  if (!options.ok()) return Raised{};
  // Runs for scalar curves as well, so a bad `vmin` or `vmax` is refused even when the result
  // would be an X-Y line.
  auto fp = field_plot(component, vmin, vmax, cmap, smooth);
  if (!fp.ok()) return Raised{};
  viz::EvolutionPlot args;
  // A pointer into the `mesh` parameter, which lives until this function returns, as long as the
  // plot call needs it. Null stands for no mesh given.
  args.mesh = mesh ? &**mesh : nullptr;
  args.field = fp.value();
  // An omitted frame leaves the record's own setting, letting the plotting layer choose between
  // the first and the last frame. The text travels along because a number too large to hold is
  // stored as the largest index and would otherwise be misquoted.
  if (frame) {
    args.frame = static_cast<std::size_t>(frame->value);
    args.frame_text = frame->text;
  }
  args.x_label = std::move(x_label);
  args.y_label = std::move(y_label);
  args.title = std::move(title);
  // A frame past the last one is a count out of its range, refused as
  // the one below it is: OverflowError "plot: frame must be ...".
  auto frame_beyond = [&](const Evolution& e) {
    if (!frame) return false;
    auto kind = e.kind();
    // A scalar evolution has no frames, so the index is not judged. An evolution whose kind cannot
    // be determined also gives false here, leaving the plot call to deal with it.
    if (!kind.ok() || *kind == ValueKind::Scalar) return false;
    auto grid = e.shared_abscissas();
    // With 5 frames, index 4 passes and 5 is refused with "at most 4 (the last of 5 frames)". The
    // empty case must leave first: `size() - 1` on an unsigned 0 would wrap to a huge number in
    // the message.
    if (!grid.ok() || grid->empty() || frame->value < grid->size()) return false;
    overflow_error(fmt::format("plot: frame must be at most {} (the last of {} frames), got {}", grid->size() - 1,
                               grid->size(), frame->shown()));
    return true;
  };
  if constexpr (std::is_same_v<Target, Evolution>) {
    if (frame_beyond(*self)) return Raised{};
    return viz::plot_evolution(*self, args, options.value(), path_of(save));
  } else {
    // Lives in this branch until plot_evolution returns, so the plot can refer to it throughout.
    Evolution one;
    {
      // The inner block ends the read guard `g` as soon as the curve is copied, so it is not kept
      // while the figure is drawn or the window stays open.
      auto g = (*self).read();
      SubEvolution copy = g.get();
      // Read from `copy` before the next line moves it away; after that move its policy could no
      // longer be relied on.
      one.out_of_range = copy.out_of_range();
      one.subs.push_back(SubEvolutionHandle::adopt(std::move(copy)));
    }
    if (frame_beyond(one)) return Raised{};
    return viz::plot_evolution(one, args, options.value(), path_of(save));
  }
}

// The help texts are macros because they are joined to the neighbouring string literals to form
// one template argument, which a variable could not do. This one ends with a blank line, so
// another paragraph can follow directly.
#define RORORIDE_SAVE_DOC                                                                   \
  "`save=None` opens the interactive window and returns when it is closed\n"  \
  "(left drag turns, right drag pans, the wheel zooms, the key A toggles\n"   \
  "the axes); a path ending in .png, .svg or .svgz (any case) writes an\n"    \
  "800 x 600 image file instead, .svgz being the same SVG gzipped (around\n"  \
  "a tenth of the bytes). Any other extension is refused before a file is\n" \
  "touched.\n\n"                                                             \
  "`view` is (yaw, pitch, scale) in degrees, degrees and a zoom factor;\n"   \
  "the default is the isometric view (45, 35.26, 1). `show_axes` draws the\n" \
  "X/Y/Z triad in the bottom-left corner.\n\n"

// Repeats by hand facts set elsewhere: the default smooth of 4 from the signatures, the limit of
// 64 from viz::kMaxSmooth and the colormap names from the option table. A change to one of those
// needs a change here.
#define RORORIDE_FIELD_DOC                                                                  \
  "`component` picks the component to colour by (default: the field's\n"                   \
  "first). A node field colours from the nodal values read directly; an\n"                  \
  "element field from nodal values fitted per element from its Gauss\n"                     \
  "values by least squares local to the cell, so discontinuities between\n"                 \
  "elements stay visible (one Gauss point gives one colour per element).\n"                 \
  "`vmin` and `vmax` pin the colour range and the colour bar drawn on the\n"                \
  "right (vmin must lie below vmax; the component box keeps naming the\n"                   \
  "field's own minimum and maximum). In the window the top button or the\n"                 \
  "Tab key cycles through\n"    \
  "every component. `cmap` is \"viridis\" (the default), \"jet\", \"coolwarm\", \"hot\" or\n"         \
  "\"gray\". With `smooth` > 0 the colour follows the shape functions inside\n"             \
  "each element (each face cut into smooth² triangles, at most 64); 0\n"                    \
  "draws one flat colour per cell. The default 4 shows steps of a\n"                        \
  "quarter of a cell on cells large on screen: raise it for a coarse mesh.\n\n"

// Ends without a line break, unlike the two texts above, so it belongs last in a docstring.
#define RORORIDE_REVOLVE_DOC                                                                \
  "`revolve` sweeps an axisymmetric section (built on `Coords.axisymmetric()`)\n"           \
  "into its body of revolution over `revolve_angle` degrees, in ]0, 360];\n"                \
  "a partial angle cuts the body open and shows the section, and the\n"                     \
  "field on it, at both ends. `title` is a caption centred at the bottom\n"                 \
  "of a saved image and the window's name."

// The part up to the `--` line is the signature Python's introspection reads, with `$self` marking
// the receiver. Its keywords follow the parameter order of mesh_plot, and the defaults live only
// in this text.
MethodRecord kSubMeshPlot(
    "SubMesh",
    {def<"plot($self, view=None, save=None, show_axes=True, field=None, component=None, vmin=None, vmax=None, "
         "cmap=None, smooth=4, wireframe=False, revolve=False, revolve_angle=360.0, title=None)\n--\n\n"
         "Visualize this submesh.\n\n" RORORIDE_SAVE_DOC
         "`field` (a `NodeField` or an `ElementField`) colours the cells.\n" RORORIDE_FIELD_DOC
         "`wireframe` draws every element edge as a line, interior edges of\n"
         "volume cells included; it is geometry only and cannot be combined\n"
         "with a field, since a field always colours the faces.\n\n" RORORIDE_REVOLVE_DOC,
         &mesh_plot<SubMeshHandle>, ArgStyle::PrefixNamed>()});

// Same keywords as SubMesh.plot, since both instantiate mesh_plot; a parameter added to that
// template must be written into both signatures.
MethodRecord kMeshPlot(
    "Mesh",
    {def<"plot($self, view=None, save=None, show_axes=True, field=None, component=None, vmin=None, vmax=None, "
         "cmap=None, smooth=4, wireframe=False, revolve=False, revolve_angle=360.0, title=None)\n--\n\n"
         "Visualize this mesh (each submesh's faces in its face colour, one\n"
         "pale default for all unless its `face_color` was set,\n"
         "line and point cells in orange by default; or coloured by a\n"
         "`NodeField` or an `ElementField`, line and point cells over coloured\n"
         "faces keeping their own colour). The arguments mean what they mean\n"
         "for `SubMesh.plot`.\n\n" RORORIDE_SAVE_DOC RORORIDE_FIELD_DOC RORORIDE_REVOLVE_DOC,
         &mesh_plot<Mesh>, ArgStyle::PrefixNamed>()});

// Leaves out the shared field text, which describes `smooth` and per-element colours that a point
// cloud does not have.
MethodRecord kNodeFieldPlot(
    "NodeField",
    {def<"plot($self, view=None, save=None, show_axes=True, component=None, vmin=None, vmax=None, cmap=None, "
         "revolve=False, revolve_angle=360.0, title=None)\n--\n\n"
         "Draw the field as a coloured point cloud over its support nodes, with\n"
         "the component box and the colour bar.\n\n" RORORIDE_SAVE_DOC RORORIDE_REVOLVE_DOC,
         &node_field_plot, ArgStyle::PrefixNamed>()});

// Unlike the node field version it lists `smooth`, placed between `cmap` and `revolve` as in
// element_field_plot.
MethodRecord kElementFieldPlot(
    "ElementField",
    {def<"plot($self, view=None, save=None, show_axes=True, component=None, vmin=None, vmax=None, cmap=None, "
         "smooth=4, revolve=False, revolve_angle=360.0, title=None)\n--\n\n"
         "Draw the field on the meshes of its sub-spaces (their sub-meshes, in\n"
         "zone order; zones on different `Coords` are refused).\n\n" RORORIDE_SAVE_DOC RORORIDE_FIELD_DOC
             RORORIDE_REVOLVE_DOC,
         &element_field_plot, ArgStyle::PrefixNamed>()});

// Written once for both evolution classes, as they instantiate the same template; the keyword
// order here is the parameter order of evolution_plot after `self`.
#define RORORIDE_EVOLUTION_SIG                                                                            \
  "plot($self, view=None, save=None, show_axes=True, mesh=None, component=None, vmin=None, vmax=None, " \
  "cmap=None, smooth=4, frame=None, revolve=False, revolve_angle=360.0, x_label=None, y_label=None, "   \
  "title=None)\n--\n\n"

// This instantiation takes the copying branch of evolution_plot, so the window shows the curve as
// it was when the call began.
MethodRecord kSubEvolutionPlot(
    "SubEvolution",
    {def<RORORIDE_EVOLUTION_SIG
         "Plot this single curve as `Evolution.plot` does: an X-Y line for a\n"
         "scalar curve, a rendering with a frame slider for a field curve (one\n"
         "frame of it with `save`).\n"
         "`revolve`/`revolve_angle` sweep an axisymmetric plot into its body of\n"
         "revolution.",
         &evolution_plot<SubEvolutionHandle>, ArgStyle::PrefixNamed>()});

// This instantiation passes the held evolution straight to the plot call, without the copy made
// for a single curve.
MethodRecord kEvolutionPlot(
    "Evolution",
    {def<RORORIDE_EVOLUTION_SIG
         "Plot the evolution. A scalar evolution draws one line per zone\n"
         "(labelled by `x_label`, `y_label` and `title`, defaulting to the\n"
         "abscissa and ordinate types). A field evolution renders like a mesh\n"
         "plot with a field: `save` writes one frame (`frame`, the last one by\n"
         "default) as a PNG or SVG; `mesh` supplies the surface (node frames\n"
         "default to a point cloud, element frames to the meshes of their\n"
         "sub-spaces). Without `save` the interactive window opens on the\n"
         "first frame; its bottom slider and the Left/Right keys step through\n"
         "the frames. `title` captions a saved frame and names the window.\n"
         "`revolve`/`revolve_angle` sweep an axisymmetric plot into its body of\n"
         "revolution.",
         &evolution_plot<Evolution>, ArgStyle::PrefixNamed>()});

}  // namespace ROR_UNITY_ID
}  // namespace
}  // namespace ror::py
