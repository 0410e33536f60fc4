/*
 * Reduces each entry point to one call of run(), which makes the checks, builds the App and gives
 * it to the event loop. The field and evolution entry points first build their drawable as a
 * local, which doubles as the component button and, for an evolution, as the frame control. The
 * App is given pointers to that local, so run() must not return before the window is closed.
 */
#include "viz/viewer/viewer.hpp"

#include "viz/viewer/app.hpp"
#include "viz/viewer/event_loop.hpp"
#include "viz/viewer/scenes.hpp"

namespace ror::viz {
namespace {
namespace ROR_UNITY_ID {  // plot.cpp says the same under the same name

constexpr const char* kNotAxisymmetric =
    "revolve: the plotted geometry is not axisymmetric — build it on `Coords.axisymmetric()`, "
    "whose abscissa is the radius the sweep turns around";

}  // namespace ROR_UNITY_ID

Status run(const Drawable& drawable, const PlotOptions& options, FieldButton* button, FrameControl* frames,
           const std::optional<std::string>& title) {
  // Both refusals, this one and a failed bounding box, come before the App is built.
  if (options.revolve && !drawable.is_axisymmetric()) return Error::message(ROR_UNITY_ID::kNotAxisymmetric);
  auto box = drawable.bbox();
  if (!box.ok()) return box.error();
  App app(drawable, options, *box, button, frames, title);
  return run_app(app);
}

}  // namespace

Status run_interactive(const Drawable& drawable, const PlotOptions& options, const std::optional<std::string>& title) {
  return run(drawable, options, nullptr, nullptr, title);
}

Status run_interactive_field(std::vector<SubMeshHandle> parts, const FieldData& field, const std::string& component,
                             const ColorScale& colors, std::uint32_t smooth, const PlotOptions& options,
                             const std::optional<std::string>& title) {
  FieldDrawable drawable(std::move(parts), field, component, colors, smooth);
  return run(drawable, options, &drawable, nullptr, title);
}

Status run_interactive_evolution(const Evolution& evolution, const Mesh* mesh, std::vector<double> times,
                                 std::string label, const std::optional<std::string>& component,
                                 const ColorScale& colors, std::uint32_t smooth, const PlotOptions& options,
                                 const std::optional<std::string>& title) {
  auto frames = EvolutionFrames::create(evolution, mesh, std::move(times), std::move(label), component, colors, smooth);
  if (!frames.ok()) return frames.error();
  // One object plays three roles, so a component or frame chosen through the controls is what the
  // next redraw shows.
  return run(*frames, options, &*frames, &*frames, title);
}

}  // namespace ror::viz
