// The entry points of the interactive viewer. Each opens one window on the
// calling thread, runs the window's events until the user closes it, and
// returns success then; the interpreter lock stays held meanwhile.
//
// The window library (SDL2) is loaded with dlopen at the first viewer call
// of the process, never linked: its X11, Wayland and sound dependencies
// stay out of every other use of the module. It runs one event loop per
// process, built by the first thread that opens a window and owned by it
// for the rest of the process (a call from any other thread is refused),
// reused by every later window of that thread. With no reachable display the call fails at once with the
// library's message: the display drivers are chosen explicitly (X11, then
// Wayland), so there is never a silent fallback to an invisible window.
// A window, presenter surface or event loop that cannot be made is an
// error, never a silent success.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "containers/evolution.hpp"
#include "containers/mesh.hpp"
#include "viz/drawable.hpp"
#include "viz/field_values.hpp"
#include "viz/types.hpp"

namespace ror::viz {

// A mesh, sub-mesh, wireframe, point cloud or curve chart. The caller has
// refused a revolve request the drawable cannot honour.
Status run_interactive(const Drawable& drawable, const PlotOptions& options, const std::optional<std::string>& title);

// A mesh's sub-meshes (or one sub-mesh) coloured by a field, starting on
// `component`; Tab and the top button cycle the components.
Status run_interactive_field(std::vector<SubMeshHandle> parts, const FieldData& field, const std::string& component,
                             const ColorScale& colors, std::uint32_t smooth, const PlotOptions& options,
                             const std::optional<std::string>& title);

// A field evolution, opening on its first frame; the slider and the Left /
// Right keys step through the frames. `times` holds one abscissa per frame.
Status run_interactive_evolution(const Evolution& evolution, const Mesh* mesh, std::vector<double> times,
                                 std::string label, const std::optional<std::string>& component,
                                 const ColorScale& colors, std::uint32_t smooth, const PlotOptions& options,
                                 const std::optional<std::string>& title);

}  // namespace ror::viz
